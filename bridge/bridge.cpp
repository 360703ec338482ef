#include "bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "errorreport.h"
#include "boxrules.h"
#include "replyreader.h"
#include "boxfollower.h"
#include "bridgetext.h"
#include "hadiscovery.h"
#include "mqttclient.h"

namespace {

using bridgetext::tr;
using namespace bridgecommand;

const QByteArray Online = "online";
const QString AddressState = QStringLiteral("infrared_address/state");
const QByteArray Offline = "offline";

QByteArray onOff(bool on) { return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"); }

}  // namespace

Bridge::Bridge(const BridgeConfig &config, BoxFollower &box, MqttClient &mqtt, QTextStream &log, QObject *parent)
    : QObject(parent),
      m_config(config),
      m_box(box),
      m_mqtt(mqtt),
      m_log(log),
      m_topics{config.topicPrefix, bridgeconfig::effectiveBridgeId(config), {}} {
  m_sinceStart.start();
  m_healthTimer.setInterval(HealthIntervalMs);
  connect(&m_healthTimer, &QTimer::timeout, this, guarded([this] { publishHealth(); }));
  m_discoveryAgain.setSingleShot(true);
  connect(&m_discoveryAgain, &QTimer::timeout, this, guarded([this] {
    if (m_brokerUp && !m_topics.boxId.isEmpty()) publishDiscovery();
  }));
  m_holdTimer.setSingleShot(true);
  m_holdTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_holdTimer, &QTimer::timeout, this, guarded([this] { release(); }));
  connect(&m_mqtt, &MqttClient::connected, this, guarded([this] { onConnected(); }));
  connect(&m_mqtt, &MqttClient::disconnected, this, guarded([this](const QString &reason) { onDisconnected(reason); }));
  connect(&m_mqtt, &MqttClient::messageReceived, this,
          guarded([this](const QString &topic, const QByteArray &payload, bool retained) {
            onMessage(topic, payload, retained);
          }));
  connect(&m_box, &BoxFollower::boxReady, this, guarded([this] { onBoxReady(); }));
  connect(&m_box, &BoxFollower::boxLost, this, guarded([this] { onBoxLost(); }));
}

void Bridge::start() { m_box.start(); }

bool Bridge::stop() {
  if (m_stopped) return false;
  m_stopped = true;
  m_queue.clear();
  const bool held = m_holdTimer.isActive();
  if (held) {
    m_holdTimer.stop();
    release();
  }
  if (!m_topics.boxId.isEmpty()) m_mqtt.publish(m_topics.availability(), Offline, true);
  m_mqtt.publish(m_topics.bridgeState(), Offline, true);
  m_mqtt.stop();
  m_log << tr("The bridge has stopped.") << "\n" << Qt::flush;
  return held;
}

// --- the broker ------------------------------------------------------------------------

void Bridge::onConnected() {
  m_log << tr("Connected to the broker %1.").arg(m_config.broker) << "\n" << Qt::flush;
  m_brokerUp = true;
  ++m_connections;
  m_mqtt.publish(m_topics.bridgeState(), Online, true);
  publishInfo();
  publishHealth();
  m_healthTimer.start();
  m_mqtt.subscribe(m_config.discoveryPrefix + QStringLiteral("/status"));
  m_followedFilters.clear();
  followBoxTopics();
  publishEverything();
}

void Bridge::onDisconnected(const QString &reason) {
  m_brokerUp = false;
  m_healthTimer.stop();
  m_log << tr("No connection to the broker %1 (%2); trying again.").arg(m_config.broker, reason) << "\n" << Qt::flush;
}

void Bridge::onMessage(const QString &topic, const QByteArray &payload, bool retained) {
  if (topic == m_config.discoveryPrefix + QStringLiteral("/status")) {
    // Home Assistant has (re)started and forgotten what it was told.
    if (payload == Online) publishEverything();
    return;
  }
  if (m_topics.boxId.isEmpty()) return;
  if (topic == hadiscovery::deviceTopic(m_config.discoveryPrefix, m_topics.boxId)) return reviewDiscovery(payload);
  if (isEntityDocument(topic)) return clearEntityDocument(topic, payload);
  const QString boxTopics = m_topics.box() + u'/';
  if (!topic.startsWith(boxTopics)) return;
  if (topic == m_topics.of(AddressState)) return recallAddress(payload);
  if (!isCommandTopic(topic.mid(boxTopics.size()))) return;  // a state topic, the bridge's own
  take(topic, payload, retained);
}

// Commands are taken from the box topics of the box connected last; its discovery
// documents, as the broker keeps them, are read back.
void Bridge::followBoxTopics() {
  if (!m_brokerUp || m_topics.boxId.isEmpty()) return;
  const QStringList filters = {m_topics.commandFilter(),
                               hadiscovery::deviceTopic(m_config.discoveryPrefix, m_topics.boxId),
                               hadiscovery::entityTopicFilter(m_config.discoveryPrefix, m_topics.boxId)};
  if (m_followedFilters == filters) return;
  for (const QString &filter : std::as_const(m_followedFilters)) m_mqtt.unsubscribe(filter);
  m_followedFilters = filters;
  for (const QString &filter : filters) m_mqtt.subscribe(filter);
}

// What the broker is told follows the connection as this thread has heard of it, so a
// connection and a box arriving together publish everything once.
void Bridge::publishEverything() {
  if (m_topics.boxId.isEmpty() || !m_brokerUp) return;
  publishDiscovery();
  publishStates();
  publishAvailability();
}

void Bridge::publishDiscovery(const QMap<QString, QString> &removed) {
  const BoxState &state = m_box.state();
  const BoxDescription box{m_topics.boxId, boxrules::deviceText(state.deviceText),
                           versionText(state.versionMajor, state.versionMinor), m_box.usbInstance()};
  const DiscoveryDocument document = hadiscovery::document(m_config, m_topics, box, removed);
  publishJson(document.topic, document.config);
}

// The document the broker keeps for the box, read back at each subscription and after
// each publication: components it announces that the configuration no longer has are
// removed (announced by their platform alone, which the next document leaves out).
void Bridge::reviewDiscovery(const QByteArray &payload) {
  if (payload.isEmpty()) return;
  QMap<QString, QString> removed = hadiscovery::announcedComponents(QJsonDocument::fromJson(payload).object());
  const DiscoveryDocument current = hadiscovery::document(m_config, m_topics, {m_topics.boxId, {}, {}, {}});
  for (const QString &id : hadiscovery::announcedComponents(current.config).keys()) removed.remove(id);
  if (!removed.isEmpty()) publishDiscovery(removed);
}

bool Bridge::isEntityDocument(const QString &topic) const {
  const QStringList levels = topic.mid(m_config.discoveryPrefix.size() + 1).split(u'/');
  return topic.startsWith(m_config.discoveryPrefix + u'/') && levels.size() == 4 &&
         levels[1] == hadiscovery::nodeId(m_topics.boxId) && levels[3] == u"config";
}

// Earlier versions announced each entity with a document of its own; the device's
// document replaces them, with the same unique ids. Once they are cleared, the
// device's document is published again, for the entities Home Assistant set aside
// while their unique ids were taken.
void Bridge::clearEntityDocument(const QString &topic, const QByteArray &payload) {
  if (payload.isEmpty()) return;
  m_mqtt.publish(topic, {}, true);
  m_discoveryAgain.start(0);
}

void Bridge::publishStates() {
  const BoxState &state = m_box.state();
  publishState("firmware", versionText(state.versionMajor, state.versionMinor).toUtf8());
  publishState("device_text", boxrules::deviceText(state.deviceText).toUtf8());
  publishState("switch_time/state", QByteArray::number(state.switchTimeMs));
  if (m_addressKnown) publishState(AddressState, QByteArray::number(state.infraredAddress));
  publishState("compatible_mode/state", onOff(state.qelCompatible));
  for (const auto &[objectId, value] : m_switchStates) publishState("switch/" + objectId + "/state", value);
}

void Bridge::publishAvailability() { m_mqtt.publish(m_topics.availability(), m_box.usable() ? Online : Offline, true); }

void Bridge::publishState(const QString &subtopic, const QByteArray &value) {
  m_mqtt.publish(m_topics.of(subtopic), value, true);
}

void Bridge::publishJson(const QString &topic, const QJsonObject &document) {
  m_mqtt.publish(topic, QJsonDocument(document).toJson(QJsonDocument::Compact), true);
}

// What the bridge is, serves and was told, without the password or its file.
void Bridge::publishInfo() {
  if (!m_brokerUp) return;
  QJsonArray boxes;
  if (!m_topics.boxId.isEmpty()) boxes.append(m_topics.boxId);
  QJsonArray switches;
  for (const EasyWaveSwitch &item : m_config.easyWaveSwitches) switches.append(item.objectId());
  for (const InfraredSwitch &item : m_config.infraredSwitches) switches.append(item.objectId());
  QJsonArray buttons;
  for (const NamedEasyWaveButton &item : m_config.buttons)
    buttons.append(QStringLiteral("ew_%1_%2").arg(item.channel).arg(item.button));
  const QJsonObject settings{{"broker", m_config.broker},
                             {"username", m_config.username},
                             {"topic_prefix", m_config.topicPrefix},
                             {"discovery_prefix", m_config.discoveryPrefix},
                             {"keepalive", m_config.keepAliveS},
                             {"port", m_config.port},
                             {"buttons", buttons},
                             {"switches", switches}};
  publishJson(m_topics.bridgeInfo(),
              {{"bridge_id", m_topics.bridgeId}, {"version", ZV_VERSION}, {"boxes", boxes}, {"settings", settings}});
}

void Bridge::publishHealth() {
  if (!m_brokerUp) return;
  publishJson(m_topics.bridgeHealth(), {{"uptime_s", m_sinceStart.elapsed() / 1000},
                                        {"commands_done", m_commandsDone},
                                        {"commands_refused", m_commandsRefused},
                                        {"reconnections", std::max(0, m_connections - 1)}});
}

// --- the box -------------------------------------------------------------------------

void Bridge::onBoxReady() {
  const BoxState &state = m_box.state();
  if (m_box.boxId() != m_topics.boxId) {
    m_switchStates.clear();
    m_addressKnown = false;
  }
  m_topics.boxId = m_box.boxId();
  m_log << tr("The box %1 (%2, %3) is connected on %4.")
               .arg(m_topics.boxId, boxrules::deviceText(state.deviceText),
                    versionText(state.versionMajor, state.versionMinor), state.portName)
        << "\n"
        << Qt::flush;
  followBoxTopics();
  publishInfo();
  publishEverything();
}

void Bridge::onBoxLost() {
  if (m_topics.boxId.isEmpty()) return;
  m_log << tr("The box %1 is gone.").arg(m_topics.boxId) << "\n" << Qt::flush;
  publishAvailability();
}

// --- commands ------------------------------------------------------------------------

// The box cannot be asked for its infrared address: what the bridge published last,
// retained, is the best record there is; the broker hands it over at the subscription.
// One the bridge set itself since stays.
void Bridge::recallAddress(const QByteArray &payload) {
  const std::optional<int> address = bridgecommand::infraredAddressOf(payload);
  if (m_addressKnown || !address) return;
  m_addressKnown = true;
  m_box.session().setInfraredAddress(*address);
}

void Bridge::take(const QString &topic, const QByteArray &payload, bool retained) {
  if (retained) {
    // An empty one clears a retained command, as the bridge does here.
    if (payload.isEmpty()) return;
    // A retained command would be carried out again at every connection: it is
    // cleared at the broker, and refused once.
    m_mqtt.publish(topic, {}, true);
    return refuse(topic, payload, tr("A retained command is not carried out."));
  }
  const Reading reading = read(topic.mid(m_topics.box().size() + 1), payload, m_config);
  if (!reading.command) return refuse(topic, payload, reading.refusal);
  if (!m_box.usable()) return refuse(topic, payload, tr("The box is not connected."));
  if (m_queue.size() >= MaxWaitingCommands)
    return refuse(topic, payload,
                  tr("%1 commands wait for the box already; this one is not carried out.").arg(MaxWaitingCommands));
  m_queue.push_back({*reading.command, topic, payload});
  if (!m_holdTimer.isActive()) runNext();
}

void Bridge::refuse(const QString &topic, const QByteArray &payload, const QString &reason) {
  ++m_commandsRefused;
  m_log << tr("Refused %1: %2").arg(topic, reason) << "\n" << Qt::flush;
  const QJsonObject error{
      {"topic", topic}, {"payload", excerpt(payload)}, {"payload_bytes", payload.size()}, {"error", reason}};
  m_mqtt.publish(m_topics.error(), QJsonDocument(error).toJson(QJsonDocument::Compact), false);
}

void Bridge::runNext() {
  while (!m_queue.empty() && !m_holdTimer.isActive() && !m_stopped) {
    const Pending pending = m_queue.front();
    m_queue.pop_front();
    // The box may have gone while the command waited.
    if (!m_box.usable()) {
      refuse(pending.topic, pending.payload, tr("The box is not connected."));
      continue;
    }
    try {
      if (execute(pending)) ++m_commandsDone;
    } catch (const std::exception &e) {
      refuse(pending.topic, pending.payload, QString::fromLocal8Bit(e.what()));
    }
  }
}

bool Bridge::execute(const Pending &pending) {
  using namespace boxrules;
  BoxSession &session = m_box.session();
  const Command &command = pending.command;
  if (const auto *key = std::get_if<EasyWaveKey>(&command)) {
    session.sendEasyWaveKey(key->channel, key->button);
    hold(DefaultKeyHoldMs, {});
  } else if (const auto *key = std::get_if<InfraredKey>(&command)) {
    session.sendInfraredKey(infraredAddressByte(key->address), key->code);
    hold(DefaultKeyHoldMs, {});
  } else if (std::holds_alternative<ExtraContact>(command)) {
    session.sendExtraContact(false, infraredAddressByte(MinInfraredAddress));
    hold(extraContactHoldMs(session.state().switchTimeMs), {});
  } else if (const auto *item = std::get_if<SwitchEasyWave>(&command)) {
    const EasyWaveSwitch &target = m_config.easyWaveSwitches[item->index];
    pressSwitch(target.objectId(), item->on,
                [&] { session.sendEasyWaveKey(target.channel, item->on ? target.onButton : target.offButton); });
  } else if (const auto *item = std::get_if<SwitchInfrared>(&command)) {
    const InfraredSwitch &target = m_config.infraredSwitches[item->index];
    pressSwitch(target.objectId(), item->on, [&] {
      session.sendInfraredKey(infraredAddressByte(target.address), item->on ? target.onCode : target.offCode);
    });
  } else if (const auto *time = std::get_if<SwitchTime>(&command)) {
    session.sendSwitchTime(time->ms);
    publishState("switch_time/state", QByteArray::number(time->ms));
  } else if (const auto *address = std::get_if<InfraredAddress>(&command)) {
    if (!acceptsInfraredAddress(session.state().qelCompatible)) {
      refuse(pending.topic, pending.payload, boxrules::infraredAddressRefusedText());
      return false;
    }
    session.setInfraredAddress(address->address);
    session.sendInfraredAddress();
    m_addressKnown = true;
    publishState(AddressState, QByteArray::number(address->address));
  } else if (const auto *mode = std::get_if<CompatibleMode>(&command)) {
    session.setQelCompatible(mode->on);
    publishState("compatible_mode/state", onOff(mode->on));
  }
  return true;
}

void Bridge::pressSwitch(const QString &objectId, bool on, const std::function<void()> &press) {
  press();
  hold(boxrules::DefaultKeyHoldMs, [this, objectId, on] {
    m_switchStates[objectId] = onOff(on);
    publishState("switch/" + objectId + "/state", onOff(on));
  });
}

void Bridge::hold(int ms, std::function<void()> afterRelease) {
  m_afterRelease = std::move(afterRelease);
  m_holdTimer.start(ms);
}

void Bridge::release() {
  const std::function<void()> afterRelease = std::exchange(m_afterRelease, {});
  try {
    m_box.session().sendKeyRelease();
    if (afterRelease) afterRelease();
  } catch (const std::exception &e) {
    m_log << tr("The key could not be released: %1").arg(QString::fromLocal8Bit(e.what())) << "\n" << Qt::flush;
  }
  runNext();
}
