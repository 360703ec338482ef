#include "bridgerun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "devicesources.h"
#include "boxfollower.h"
#include "boxservices.h"
#include "settingsstore.h"
#include "stopsignals.h"
#include "bridge.h"
#include "bridgeconfig.h"
#include "bridgetext.h"
#include "mqttclient.h"

namespace bridgerun {
namespace {

using bridgetext::tr;

// zuvanto-ctl's exit codes that the bridge can end with.
constexpr int Done = 0;
constexpr int Usage = 2;
constexpr int Interrupted = 128;

struct UsageError {
  QString text;
};

struct OptionText {
  const char *name;
  const char *valueName;
  const char *description;
};

const QList<OptionText> &optionTexts() {
  static const QList<OptionText> options = {
      {"broker", "url",
       QT_TRANSLATE_NOOP("zuvanto-ctl", "The MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT].")},
      {"ca-file", "file", QT_TRANSLATE_NOOP("zuvanto-ctl", "The CA certificates an mqtts:// broker is checked with.")},
      {"username", "name", QT_TRANSLATE_NOOP("zuvanto-ctl", "The user name at the broker.")},
      {"password-file", "file", QT_TRANSLATE_NOOP("zuvanto-ctl", "The file whose first line is the password.")},
      {"topic-prefix", "prefix", QT_TRANSLATE_NOOP("zuvanto-ctl", "The first topic levels of the box (zuvanto).")},
      {"discovery-prefix", "prefix",
       QT_TRANSLATE_NOOP("zuvanto-ctl", "Home Assistant's discovery prefix (homeassistant).")},
      {"bridge-id", "id",
       QT_TRANSLATE_NOOP("zuvanto-ctl", "The bridge's own topic level, apart from other bridges (the host name).")},
      {"keepalive", "seconds", QT_TRANSLATE_NOOP("zuvanto-ctl", "The keep-alive interval at the broker (60).")},
      {"config", "file", QT_TRANSLATE_NOOP("zuvanto-ctl", "Reads these options and the entities from the file.")},
      {"port", "port", QT_TRANSLATE_NOOP("zuvanto-ctl", "The port of the box to use when several are plugged in.")},
      {"usb-bus", "dir",
       QT_TRANSLATE_NOOP("zuvanto-ctl", "Uses the simulated USB bus folder <dir> instead of the system's USB.")},
  };
  return options;
}

void addOptions(QCommandLineParser &parser) {
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption({{"h", "help"}, tr("Shows this help.")});
  for (const OptionText &option : optionTexts())
    parser.addOption({QString::fromLatin1(option.name), tr(option.description), QString::fromLatin1(option.valueName)});
}

QString helpText() {
  QString text = tr("Usage: zuvanto-ctl bridge --broker URL [OPTIONS]") + QStringLiteral("\n\n") +
                 tr("Makes the box a device of an MQTT broker and of Home Assistant, and runs until it is stopped.") +
                 QStringLiteral("\n\n") + tr("Options:") + u'\n';
  for (const OptionText &option : optionTexts()) {
    text += QStringLiteral("  --%1 %2\n      %3\n")
                .arg(QString::fromLatin1(option.name), QString::fromLatin1(option.valueName).toUpper(),
                     tr(option.description));
  }
  return text + u'\n' + tr("The configuration file also names the Home Assistant entities; see man zuvanto-ctl.") +
         u'\n';
}

QByteArray readFileOrFail(const QString &path, const QString &what) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw UsageError{tr("The %1 %2 cannot be read: %3").arg(what, path, file.errorString())};
  return file.readAll();
}

BridgeConfig configFrom(const QCommandLineParser &parser) {
  BridgeConfig config;
  if (parser.isSet("config")) {
    const QString path = parser.value("config");
    if (const auto error = bridgeconfig::readFile(config, readFileOrFail(path, tr("configuration file"))))
      throw UsageError{tr("%1, %2").arg(path, *error)};
  }
  // Options on the command line win over the file's.
  for (const QString &key : bridgeconfig::scalarKeys()) {
    if (!parser.isSet(key)) continue;
    if (const auto error = bridgeconfig::setValue(config, key, parser.value(key))) throw UsageError{*error};
  }
  if (const auto error = bridgeconfig::checkComplete(config)) throw UsageError{*error};
  return config;
}

QByteArray passwordOf(const BridgeConfig &config) {
  if (config.passwordFile.isEmpty()) return {};
  QString error;
  const auto password =
      bridgeconfig::passwordOf(config.passwordFile, readFileOrFail(config.passwordFile, tr("password file")), &error);
  if (!password) throw UsageError{error};
  return *password;
}

MqttSettings mqttSettings(const BridgeConfig &config, const BridgeTopics &topics) {
  const BrokerAddress address = *bridgeconfig::brokerAddress(config.broker);
  MqttSettings settings;
  settings.host = address.host;
  settings.port = address.port;
  settings.tls = address.tls;
  settings.caFile = config.caFile;
  settings.username = config.username;
  settings.password = passwordOf(config);
  settings.keepAliveS = config.keepAliveS;
  settings.willTopic = topics.bridgeState();
  settings.willPayload = "offline";
  return settings;
}

void useBusFolderOf(Platform &platform, const QString &folder) {
  if (folder.isEmpty()) return;
  const QFileInfo info(folder);
  if (!info.isDir()) throw UsageError{tr("%1 is not a folder.").arg(folder)};
  useBusFolder(platform, folder);
}

int runBridge(const BridgeConfig &config, Platform platform, QTextStream &err) {
  useBusFolderOf(platform, config.usbBus);
  StopSignals stopSignals;
  MqttClient mqtt;
  // The bridge writes no settings; the store is the core's source of the user's
  // firmware choices, which the bridge never uses.
  SettingsStore settings(platform.configFile);
  BoxServices services(platform, settings);
  BoxFollower box(services, config.port);
  Bridge bridge(config, box, mqtt, err);
  QString error;
  if (!mqtt.start(mqttSettings(config, bridge.topics()), &error)) throw UsageError{error};
  err << tr("The bridge runs: broker %1, topics %2/.").arg(config.broker, config.topicPrefix) << "\n" << Qt::flush;
  // As every command of zuvanto-ctl: ended during a key's hold, after its release,
  // with 128 + the signal's number.
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &bridge,
                   [&bridge](int signal) { QCoreApplication::exit(bridge.stop() ? Interrupted + signal : Done); });
  bridge.start();
  return QCoreApplication::exec();
}

}  // namespace

bool namesBridge(const QStringList &arguments) {
  static const QStringList valueOptions = {"--port", "-port", "--usb-bus", "-usb-bus"};
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments[i];
    if (argument == u"bridge") return true;
    if (valueOptions.contains(argument)) {
      ++i;
      continue;
    }
    if (!argument.startsWith(u'-') || argument == u"--") return false;
  }
  return false;
}

int run(const QStringList &arguments, Platform platform, QTextStream &out, QTextStream &err) {
  QStringList words = arguments;
  words.removeOne(QStringLiteral("bridge"));
  try {
    for (const QString &word : words) {
      if (word.startsWith(QStringLiteral("--password=")) || word == u"--password" || word == u"-password")
        throw UsageError{tr("A password is never given on the command line: use --password-file.")};
    }
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(QStringList{QStringLiteral("zuvanto-ctl")} + words)) throw UsageError{parser.errorText()};
    if (parser.isSet("help")) {
      out << helpText() << Qt::flush;
      return Done;
    }
    if (!parser.positionalArguments().isEmpty())
      throw UsageError{tr("The bridge takes no argument %1.").arg(parser.positionalArguments().first())};
    return runBridge(configFrom(parser), std::move(platform), err);
  } catch (const UsageError &error) {
    err << "zuvanto-ctl: " << error.text << "\n" << Qt::flush;
    return Usage;
  }
}

}  // namespace bridgerun
