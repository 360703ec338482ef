#include "bridgecommand.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include "boxrules.h"
#include "bridgetext.h"

namespace bridgecommand {
namespace {

using namespace boxrules;
using bridgetext::tr;

const QByteArray Press = "PRESS";
const QByteArray On = "ON";
const QByteArray Off = "OFF";

std::optional<int> topicNumber(const QString &level) {
  static const QRegularExpression digits(QStringLiteral("\\A(0|[1-9][0-9]{0,5})\\z"));
  if (!digits.match(level).hasMatch()) return std::nullopt;
  return level.toInt();
}

Reading refused(const QString &why) { return {std::nullopt, why}; }

// A payload as the text of a refusal quotes it: short and printable.
QString quoted(const QByteArray &payload) {
  QString text = excerpt(payload);
  for (QChar &c : text) {
    if (!c.isPrint()) c = u'?';
  }
  return u'"' + text + (payload.size() > MaxQuotedBytes ? QStringLiteral("…\"") : QStringLiteral("\""));
}

std::optional<bool> onOff(const QByteArray &payload) {
  if (payload == On) return true;
  if (payload == Off) return false;
  return std::nullopt;
}

Reading pressed(const QByteArray &payload, const Command &command) {
  if (payload != Press) return refused(tr("A key takes the payload PRESS, not %1.").arg(quoted(payload)));
  return {command, {}};
}

Reading easyWaveKey(const QStringList &levels, const QByteArray &payload) {
  const std::optional<int> channel = topicNumber(levels[1]);
  const std::optional<int> button = topicNumber(levels[2]);
  if (!channel || !button || !isEasyWaveKey(*channel, *button))
    return refused(tr("The box has no EasyWave button %1 on channel %2.").arg(levels[2], levels[1]));
  return pressed(payload, EasyWaveKey{*channel, *button});
}

Reading infraredKey(const QStringList &levels, const QByteArray &payload) {
  const std::optional<int> address = topicNumber(levels[1]);
  const std::optional<int> code = topicNumber(levels[2]);
  if (!address || !isInfraredAddress(*address))
    return refused(tr("The infrared address must be %1 to %2, not %3.")
                       .arg(MinInfraredAddress)
                       .arg(MaxInfraredAddress)
                       .arg(levels[1]));
  if (!code || !isInfraredCode(*code))
    return refused(
        tr("The infrared code must be %1 to %2, not %3.").arg(MinInfraredCode).arg(MaxInfraredCode).arg(levels[2]));
  return pressed(payload, InfraredKey{*address, *code});
}

template <class Switch, class Item>
Reading namedSwitch(const QList<Item> &items, const QString &id, const QByteArray &payload) {
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (items[i].objectId() != id) continue;
    const std::optional<bool> on = onOff(payload);
    if (!on) return refused(tr("A switch takes the payload ON or OFF, not %1.").arg(quoted(payload)));
    return {Switch{int(i), *on}, {}};
  }
  return {};
}

Reading configuredSwitch(const QString &id, const QByteArray &payload, const BridgeConfig &config) {
  for (Reading reading : {namedSwitch<SwitchEasyWave>(config.easyWaveSwitches, id, payload),
                          namedSwitch<SwitchInfrared>(config.infraredSwitches, id, payload)}) {
    if (reading.command || !reading.refusal.isEmpty()) return reading;
  }
  return refused(tr("No switch %1 is configured.").arg(id));
}

// Home Assistant sends a number's value as "500", or "500.0" for one it holds as a float.
std::optional<int> wholeMilliseconds(const QByteArray &payload) {
  static const QRegularExpression form(QStringLiteral("\\A(0|[1-9][0-9]{0,5})(\\.0+)?\\z"));
  const QRegularExpressionMatch match = form.match(QString::fromLatin1(payload));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

Reading switchTime(const QByteArray &payload) {
  const std::optional<int> ms = wholeMilliseconds(payload);
  if (!ms || !isSwitchTime(*ms))
    return refused(tr("The switch time must be %1 to %2 ms in steps of %3, not %4.")
                       .arg(MinSwitchTimeMs)
                       .arg(MaxSwitchTimeMs)
                       .arg(SwitchTimeStepMs)
                       .arg(quoted(payload)));
  return {SwitchTime{*ms}, {}};
}

Reading infraredAddress(const QByteArray &payload) {
  const std::optional<int> address = infraredAddressOf(payload);
  if (!address)
    return refused(tr("The infrared address must be %1 to %2, not %3.")
                       .arg(MinInfraredAddress)
                       .arg(MaxInfraredAddress)
                       .arg(quoted(payload)));
  return {InfraredAddress{*address}, {}};
}

Reading compatibleMode(const QByteArray &payload) {
  const std::optional<bool> on = onOff(payload);
  if (!on) return refused(tr("A switch takes the payload ON or OFF, not %1.").arg(quoted(payload)));
  return {CompatibleMode{*on}, {}};
}

}  // namespace

QString excerpt(const QByteArray &payload) {
  // A decoder that keeps state holds back a character cut at the end.
  QStringDecoder decode(QStringDecoder::Utf8);
  return decode(payload.left(MaxQuotedBytes));
}

std::optional<int> infraredAddressOf(const QByteArray &payload) {
  const std::optional<int> address = topicNumber(QString::fromLatin1(payload.left(8)));
  if (payload.size() > 8 || !address || !isInfraredAddress(*address)) return std::nullopt;
  return address;
}

bool isCommandTopic(const QString &subtopic) {
  return subtopic.endsWith(QStringLiteral("/set")) || subtopic.endsWith(QStringLiteral("/press")) ||
         subtopic == u"set" || subtopic == u"press";
}

Reading read(const QString &subtopic, const QByteArray &payload, const BridgeConfig &config) {
  const QStringList levels = subtopic.split(u'/');
  const QString &first = levels.first();
  if (levels.size() == 4 && levels[3] == u"press" && first == u"easywave") return easyWaveKey(levels, payload);
  if (levels.size() == 4 && levels[3] == u"press" && first == u"infrared") return infraredKey(levels, payload);
  if (levels.size() == 2 && levels[1] == u"press" && first == u"extra_contact") return pressed(payload, ExtraContact{});
  if (levels.size() == 3 && levels[2] == u"set" && first == u"switch")
    return configuredSwitch(levels[1], payload, config);
  if (levels.size() == 2 && levels[1] == u"set") {
    if (first == u"switch_time") return switchTime(payload);
    if (first == u"infrared_address") return infraredAddress(payload);
    if (first == u"compatible_mode") return compatibleMode(payload);
  }
  return refused(tr("%1 is no command of the bridge.").arg(subtopic));
}

}  // namespace bridgecommand
