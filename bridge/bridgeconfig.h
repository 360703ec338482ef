#pragma once
// What the bridge is told: the broker, its credentials, the topic prefixes, the box to
// use, and which EasyWave buttons, EasyWave receivers and infrared power plugs the
// user wants to see in Home Assistant. The same names serve as command-line options
// (--broker) and as keys of the configuration file (broker = ...).
//
// The configuration file is text in UTF-8, one "key = value" per line; blank lines and
// lines starting with "#" are skipped. The scalar keys may appear once each; button,
// easywave-switch and infrared-switch once per entity:
//
//   button = CHANNEL BUTTON [NAME]               an EasyWave button shown (enabled)
//   easywave-switch = CHANNEL ON OFF NAME        a receiver switched by two buttons
//   infrared-switch = ADDRESS ON-CODE OFF-CODE NAME   an infrared power plug
//
// Every value is checked against the box's rules when it is read, so a file that
// names a key the box does not have is refused as a whole, with its line number.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct NamedEasyWaveButton {
  int channel = 0;
  int button = 0;
  QString name;  // empty: the button's standard name
  bool operator==(const NamedEasyWaveButton &) const = default;
};

struct EasyWaveSwitch {
  int channel = 0;
  int onButton = 0;
  int offButton = 0;
  QString name;
  // The switch's own part of its topic and unique id: "ew_<channel>_<on>_<off>".
  QString objectId() const;
  bool operator==(const EasyWaveSwitch &) const = default;
};

struct InfraredSwitch {
  int address = 0;  // 1..4
  int onCode = 0;
  int offCode = 0;
  QString name;
  // "ir_<address>_<on>_<off>".
  QString objectId() const;
  bool operator==(const InfraredSwitch &) const = default;
};

struct BrokerAddress {
  QString host;
  int port = 0;
  bool tls = false;
  bool operator==(const BrokerAddress &) const = default;
};

struct BridgeConfig {
  static constexpr int DefaultKeepAliveS = 60;

  QString broker;  // as given: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
  QString caFile;
  QString username;
  QString passwordFile;
  QString topicPrefix = QStringLiteral("zuvanto");
  QString discoveryPrefix = QStringLiteral("homeassistant");
  // The bridge's own level of topics; empty: the host name's (see effectiveBridgeId).
  QString bridgeId;
  QString port;    // the box's port; empty: the one box plugged in
  QString usbBus;  // a simulated bus folder instead of the system's USB
  int keepAliveS = DefaultKeepAliveS;
  QList<NamedEasyWaveButton> buttons;
  QList<EasyWaveSwitch> easyWaveSwitches;
  QList<InfraredSwitch> infraredSwitches;

  bool operator==(const BridgeConfig &) const = default;
};

namespace bridgeconfig {

// The keys that take one value each, and those that may be repeated.
const QStringList &scalarKeys();
const QStringList &entityKeys();

// Sets one key (an option's or a file's) on config. Returns the reason when the value
// is refused; config is then unchanged.
std::optional<QString> setValue(BridgeConfig &config, const QString &key, const QString &value);

// Reads a configuration file's content into config (whose values it overrides).
// Returns the first error as "line N: reason", leaving config unchanged then.
std::optional<QString> readFile(BridgeConfig &config, const QByteArray &content);

// The broker address, or the reason it is refused.
std::optional<BrokerAddress> brokerAddress(const QString &url, QString *error = nullptr);

// What must hold of the whole configuration before the bridge starts (a broker is
// given, a CA file only with mqtts, a password file only with a user name); the
// reason, or nothing when it holds.
std::optional<QString> checkComplete(const BridgeConfig &config);

// The bridge id in use: the one given, else the host name made an id as a box's
// USB instance is (boxid::fromInstance).
QString effectiveBridgeId(const BridgeConfig &config);

// Whether text can stand as a bridge id: a-z, 0-9, "_" and "-", 1 to 64 characters.
bool isBridgeId(const QString &text);

// Whether text can stand as a topic prefix: levels separated by "/", none empty, no
// wildcard, no NUL.
bool isTopicPrefix(const QString &text);

// MQTT carries a password as 0 to 65535 bytes of binary data.
inline constexpr qsizetype MaxPasswordBytes = 65535;

// The password in the content of the password file at path: its first line without
// the LF and one CR before it, byte for byte, as the broker's own password file got
// it, whatever its encoding. nullopt with the reason when it holds none, or one that
// cannot be sent as it is: a NUL byte (libmosquitto takes the password as a C string
// and would cut it there) or more than MaxPasswordBytes.
std::optional<QByteArray> passwordOf(const QString &path, const QByteArray &content, QString *error);

}  // namespace bridgeconfig
