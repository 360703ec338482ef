#pragma once
// The commands the bridge takes from the broker, read from a topic below the box's
// own ("<prefix>/<box id>/") and its payload, and checked against the box's rules
// before anything is sent:
//
//   easywave/<channel>/<button>/press   PRESS    an EasyWave key, pressed and released
//   infrared/<address>/<code>/press     PRESS    an infrared key, pressed and released
//   extra_contact/press                 PRESS    the extra contact for its switch time
//   switch/<switch id>/set              ON|OFF   a switch of the configuration
//   switch_time/set                     ms       100..10000 in steps of 100 ("500.0" too)
//   infrared_address/set                1..4
//   compatible_mode/set                 ON|OFF
//
// Numbers in topics are plain decimal, without sign or leading zero. Only topics whose
// last level is "set" or "press" are commands; the bridge's own state topics are not.
// Flashing the firmware is no command: the bridge never offers it.

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

#include "bridgeconfig.h"

namespace bridgecommand {

struct EasyWaveKey {
  int channel;
  int button;
  bool operator==(const EasyWaveKey &) const = default;
};
struct InfraredKey {
  int address;  // 1..4
  int code;
  bool operator==(const InfraredKey &) const = default;
};
struct ExtraContact {
  bool operator==(const ExtraContact &) const = default;
};
struct SwitchEasyWave {
  int index;  // in BridgeConfig::easyWaveSwitches
  bool on;
  bool operator==(const SwitchEasyWave &) const = default;
};
struct SwitchInfrared {
  int index;  // in BridgeConfig::infraredSwitches
  bool on;
  bool operator==(const SwitchInfrared &) const = default;
};
struct SwitchTime {
  int ms;
  bool operator==(const SwitchTime &) const = default;
};
struct InfraredAddress {
  int address;
  bool operator==(const InfraredAddress &) const = default;
};
struct CompatibleMode {
  bool on;
  bool operator==(const CompatibleMode &) const = default;
};

using Command = std::variant<EasyWaveKey, InfraredKey, ExtraContact, SwitchEasyWave, SwitchInfrared, SwitchTime,
                             InfraredAddress, CompatibleMode>;

// Why a command is refused; empty when it was read.
struct Reading {
  std::optional<Command> command;
  QString refusal;
};

// A refusal quotes at most this many bytes of the payload (and tells its length), so
// that a huge payload is not sent again to every subscriber.
inline constexpr qsizetype MaxQuotedBytes = 64;

// The start of a payload as a refusal quotes it: at most MaxQuotedBytes, as UTF-8 text
// (a character cut at the end is left out, bytes that are no UTF-8 become U+FFFD).
QString excerpt(const QByteArray &payload);

// The infrared address a payload names ("1" to "4"), as a command or a state has it.
std::optional<int> infraredAddressOf(const QByteArray &payload);

// Whether the topic (below the box's) is one of the command topics' shape at all.
bool isCommandTopic(const QString &subtopic);

// Reads one command; a topic that is no command topic is refused as well.
Reading read(const QString &subtopic, const QByteArray &payload, const BridgeConfig &config);

}  // namespace bridgecommand
