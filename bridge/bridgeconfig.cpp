#include "bridgeconfig.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

#include "boxid.h"
#include "boxrules.h"
#include "bridgetext.h"

using namespace boxrules;

QString EasyWaveSwitch::objectId() const {
  return QStringLiteral("ew_%1_%2_%3").arg(channel).arg(onButton).arg(offButton);
}

QString InfraredSwitch::objectId() const { return QStringLiteral("ir_%1_%2_%3").arg(address).arg(onCode).arg(offCode); }

namespace bridgeconfig {
namespace {

using bridgetext::tr;

// libmosquitto refuses shorter intervals; the protocol has two bytes for it.
constexpr int MinKeepAliveS = 5;
constexpr int MaxKeepAliveS = 65535;

// A field of the entity lines: a plain decimal number without sign or leading zero.
std::optional<int> wholeNumber(const QString &text) {
  static const QRegularExpression digits(QStringLiteral("\\A(0|[1-9][0-9]{0,5})\\z"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  return text.toInt();
}

// The value of an entity line: the numbers in front, then the name (the rest).
struct Fields {
  QList<int> numbers;
  QString name;
};

std::optional<Fields> splitFields(const QString &value, int count, QString *error) {
  static const QRegularExpression blank(QStringLiteral("[ \\t]+"));
  Fields fields;
  QString rest = value.trimmed();
  for (int i = 0; i < count; ++i) {
    const QRegularExpressionMatch gap = blank.match(rest);
    const QString word = gap.hasMatch() ? rest.left(gap.capturedStart()) : rest;
    const std::optional<int> number = wholeNumber(word);
    if (!number) {
      *error = word.isEmpty() ? tr("%1 numbers are missing.").arg(count) : tr("\"%1\" is not a number.").arg(word);
      return std::nullopt;
    }
    fields.numbers += *number;
    rest = gap.hasMatch() ? rest.mid(gap.capturedEnd()) : QString();
  }
  fields.name = rest.trimmed();
  return fields;
}

QString easyWaveKeyError(int channel, int button) {
  return tr("The box has no EasyWave button %1 on channel %2 (channels %3 to %4, buttons 0 to %5; channel %4: 0 "
            "and %6).")
      .arg(button)
      .arg(channel)
      .arg(0)
      .arg(LastEasyWaveChannel)
      .arg(EasyWaveButtonsPerChannel - 1)
      .arg(LastChannelButtonCount - 1);
}

std::optional<QString> addButton(BridgeConfig &config, const QString &value) {
  QString error;
  const std::optional<Fields> fields = splitFields(value, 2, &error);
  if (!fields) return error;
  const NamedEasyWaveButton button{fields->numbers[0], fields->numbers[1], fields->name};
  if (!isEasyWaveKey(button.channel, button.button)) return easyWaveKeyError(button.channel, button.button);
  for (const NamedEasyWaveButton &other : config.buttons) {
    if (other.channel == button.channel && other.button == button.button)
      return tr("EasyWave button %1 of channel %2 is named twice.").arg(button.button).arg(button.channel);
  }
  config.buttons += button;
  return std::nullopt;
}

std::optional<QString> addEasyWaveSwitch(BridgeConfig &config, const QString &value) {
  QString error;
  const std::optional<Fields> fields = splitFields(value, 3, &error);
  if (!fields) return error;
  const EasyWaveSwitch item{fields->numbers[0], fields->numbers[1], fields->numbers[2], fields->name};
  for (int button : {item.onButton, item.offButton}) {
    if (!isEasyWaveKey(item.channel, button)) return easyWaveKeyError(item.channel, button);
  }
  if (item.onButton == item.offButton) return tr("A switch needs two different keys for on and off.");
  if (item.name.isEmpty()) return tr("The switch needs a name after its numbers.");
  for (const EasyWaveSwitch &other : config.easyWaveSwitches) {
    if (other.objectId() == item.objectId()) return tr("The switch %1 is named twice.").arg(item.objectId());
  }
  config.easyWaveSwitches += item;
  return std::nullopt;
}

std::optional<QString> addInfraredSwitch(BridgeConfig &config, const QString &value) {
  QString error;
  const std::optional<Fields> fields = splitFields(value, 3, &error);
  if (!fields) return error;
  const InfraredSwitch item{fields->numbers[0], fields->numbers[1], fields->numbers[2], fields->name};
  if (!isInfraredAddress(item.address))
    return tr("The infrared address must be %1 to %2, not %3.")
        .arg(MinInfraredAddress)
        .arg(MaxInfraredAddress)
        .arg(item.address);
  for (int code : {item.onCode, item.offCode}) {
    if (!isInfraredCode(code))
      return tr("The infrared code must be %1 to %2, not %3.").arg(MinInfraredCode).arg(MaxInfraredCode).arg(code);
  }
  if (item.onCode == item.offCode) return tr("A switch needs two different keys for on and off.");
  if (item.name.isEmpty()) return tr("The switch needs a name after its numbers.");
  for (const InfraredSwitch &other : config.infraredSwitches) {
    if (other.objectId() == item.objectId()) return tr("The switch %1 is named twice.").arg(item.objectId());
  }
  config.infraredSwitches += item;
  return std::nullopt;
}

std::optional<QString> setScalar(BridgeConfig &config, const QString &key, const QString &value) {
  if (value.isEmpty()) return tr("%1 needs a value.").arg(key);
  if (key == u"broker") {
    QString error;
    if (!brokerAddress(value, &error)) return error;
    config.broker = value;
  } else if (key == u"topic-prefix" || key == u"discovery-prefix") {
    if (!isTopicPrefix(value))
      return tr("%1 must be MQTT topic levels separated by \"/\", without \"+\", \"#\" or an empty level, not "
                "\"%2\".")
          .arg(key, value);
    (key == u"topic-prefix" ? config.topicPrefix : config.discoveryPrefix) = value;
  } else if (key == u"keepalive") {
    const std::optional<int> seconds = wholeNumber(value);
    if (!seconds || *seconds < MinKeepAliveS || *seconds > MaxKeepAliveS)
      return tr("keepalive must be a number of seconds from %1 to %2, not \"%3\".")
          .arg(MinKeepAliveS)
          .arg(MaxKeepAliveS)
          .arg(value);
    config.keepAliveS = *seconds;
  } else if (key == u"bridge-id") {
    if (!isBridgeId(value))
      return tr("bridge-id must be 1 to 64 of the characters a-z, 0-9, _ and -, not \"%1\".").arg(value);
    config.bridgeId = value;
  } else if (key == u"ca-file") {
    config.caFile = value;
  } else if (key == u"username") {
    config.username = value;
  } else if (key == u"password-file") {
    config.passwordFile = value;
  } else if (key == u"port") {
    config.port = value;
  } else if (key == u"usb-bus") {
    config.usbBus = value;
  }
  return std::nullopt;
}

bool isKeyName(const QString &key) {
  if (key.isEmpty()) return false;
  for (QChar c : key) {
    if ((c < u'a' || c > u'z') && c != u'-') return false;
  }
  return true;
}

// One "key = value" line, blanks and tabs allowed around the "=".
std::optional<QString> readLine(BridgeConfig &config, const QString &line, QStringList &seen) {
  const qsizetype equals = line.indexOf(u'=');
  QString key = line.left(equals);
  while (key.endsWith(u' ') || key.endsWith(u'\t')) key.chop(1);
  if (equals < 0 || !isKeyName(key)) return tr("\"key = value\" expected.");
  if (scalarKeys().contains(key) && seen.contains(key)) return tr("%1 is given twice.").arg(key);
  seen += key;
  return setValue(config, key, line.mid(equals + 1).trimmed());
}

}  // namespace

const QStringList &scalarKeys() {
  static const QStringList keys = {"broker",           "ca-file",   "username", "password-file", "topic-prefix",
                                   "discovery-prefix", "bridge-id", "port",     "usb-bus",       "keepalive"};
  return keys;
}

const QStringList &entityKeys() {
  static const QStringList keys = {"button", "easywave-switch", "infrared-switch"};
  return keys;
}

std::optional<QString> setValue(BridgeConfig &config, const QString &key, const QString &value) {
  BridgeConfig changed = config;
  std::optional<QString> error;
  if (key == u"button")
    error = addButton(changed, value);
  else if (key == u"easywave-switch")
    error = addEasyWaveSwitch(changed, value);
  else if (key == u"infrared-switch")
    error = addInfraredSwitch(changed, value);
  else if (scalarKeys().contains(key))
    error = setScalar(changed, key, value);
  else
    error = tr("Unknown key %1.").arg(key);
  if (!error) config = changed;
  return error;
}

std::optional<QString> readFile(BridgeConfig &config, const QByteArray &content) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(content);
  if (decode.hasError() || text.contains(QChar(0))) return tr("The file is not UTF-8 text.");
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  BridgeConfig changed = config;
  QStringList seen;
  const QStringList lines = text.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    if (line.endsWith(u'\r')) line.chop(1);
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const std::optional<QString> error = readLine(changed, line, seen);
    if (error) return tr("line %1: %2").arg(i + 1).arg(*error);
  }
  config = changed;
  return std::nullopt;
}

std::optional<BrokerAddress> brokerAddress(const QString &url, QString *error) {
  static const QRegularExpression form(
      QStringLiteral("\\A(mqtts?)://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(?::([0-9]{1,5}))?/?\\z"));
  const QRegularExpressionMatch match = form.match(url);
  const int port = match.hasMatch() && !match.captured(3).isEmpty() ? match.captured(3).toInt() : -1;
  if (!match.hasMatch() || port == 0 || port > 65535) {
    if (error)
      *error = tr("The broker must be given as mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"%1\".").arg(url);
    return std::nullopt;
  }
  BrokerAddress address;
  address.tls = match.captured(1) == u"mqtts";
  address.host = match.captured(2);
  if (address.host.startsWith(u'[')) address.host = address.host.mid(1, address.host.size() - 2);
  address.port = port > 0 ? port : address.tls ? 8883 : 1883;
  return address;
}

std::optional<QString> checkComplete(const BridgeConfig &config) {
  if (config.broker.isEmpty()) return tr("No broker given: use --broker or broker = in the configuration file.");
  const std::optional<BrokerAddress> address = brokerAddress(config.broker);
  if (!config.caFile.isEmpty() && address && !address->tls) return tr("A CA file needs an mqtts:// broker.");
  if (!config.passwordFile.isEmpty() && config.username.isEmpty()) return tr("A password file needs a user name.");
  return std::nullopt;
}

std::optional<QByteArray> passwordOf(const QString &path, const QByteArray &content, QString *error) {
  // A file whose only line has no LF holds the password too (left(-1) would be empty).
  const qsizetype lineEnd = content.indexOf('\n');
  QByteArray line = lineEnd < 0 ? content : content.left(lineEnd);
  if (line.endsWith('\r')) line.chop(1);
  if (line.isEmpty())
    *error = tr("The password file %1 holds no password.").arg(path);
  else if (line.contains('\0'))
    *error = tr("The password in the file %1 holds a NUL byte, which cannot be sent.").arg(path);
  else if (line.size() > MaxPasswordBytes)
    *error = tr("The password in the file %1 is longer than the %2 bytes MQTT allows.").arg(path).arg(MaxPasswordBytes);
  else
    return line;
  return std::nullopt;
}

QString effectiveBridgeId(const BridgeConfig &config) {
  if (!config.bridgeId.isEmpty()) return config.bridgeId;
  return boxid::fromInstance(QSysInfo::machineHostName()).left(64);
}

bool isBridgeId(const QString &text) {
  if (text.isEmpty() || text.size() > 64) return false;
  for (QChar c : text) {
    const bool kept = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    if (!kept) return false;
  }
  return true;
}

bool isTopicPrefix(const QString &text) {
  if (text.isEmpty() || text.size() > 200) return false;
  if (text.contains(u'+') || text.contains(u'#') || text.contains(QChar(0))) return false;
  const QStringList levels = text.split(u'/');
  for (const QString &level : levels) {
    if (level.isEmpty()) return false;
  }
  return true;
}

}  // namespace bridgeconfig
