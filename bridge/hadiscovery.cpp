#include "hadiscovery.h"

#include <QJsonArray>

#include "boxrules.h"
#include "bridgetext.h"

namespace hadiscovery {
namespace {

using namespace boxrules;
using bridgetext::tr;

// Who publishes the documents, as Home Assistant's log names it.
const QString OriginName = QStringLiteral("Zuvanto Configurator bridge");
const QString SupportUrl = QStringLiteral("https://www.tobrel.example");

class Builder {
 public:
  Builder(const BridgeConfig &config, const BridgeTopics &topics, const BoxDescription &box)
      : m_config(config), m_topics(topics), m_box(box) {}

  QJsonObject build(const QMap<QString, QString> &removed) {
    addEasyWaveButtons();
    addSwitches();
    addSettings();
    addDiagnostics();
    for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
      if (!m_components.contains(it.key())) m_components.insert(it.key(), QJsonObject{{"platform", it.value()}});
    }
    return {{"device", device()},
            {"origin", QJsonObject{{"name", OriginName}, {"sw_version", ZV_VERSION}, {"support_url", SupportUrl}}},
            {"availability", availability(true)},
            {"availability_mode", "all"},
            {"components", m_components}};
  }

 private:
  QJsonObject device() const {
    QJsonObject device{{"identifiers", QJsonArray{nodeId(m_box.boxId)}},
                       {"name", QStringLiteral("Zuvanto ") + m_box.boxId},
                       {"manufacturer", "Tobrel"},
                       {"model", m_box.deviceText.isEmpty() ? QStringLiteral("Zuvanto") : m_box.deviceText},
                       {"sw_version", m_box.firmware}};
    if (!m_box.serialNumber.isEmpty()) device.insert("serial_number", m_box.serialNumber);
    return device;
  }

  // An entity is there while the bridge runs and the box is usable; the connectivity
  // sensor only needs the bridge.
  QJsonArray availability(bool withBox) const {
    QJsonArray list{QJsonObject{{"topic", m_topics.bridgeState()}}};
    if (withBox) list.append(QJsonObject{{"topic", m_topics.availability()}});
    return list;
  }

  void add(const QString &platform, const QString &id, const QString &name, QJsonObject config) {
    const QString uniqueId = nodeId(m_box.boxId) + u'_' + id;
    config.insert("platform", platform);
    config.insert("name", name);
    config.insert("unique_id", uniqueId);
    config.insert("default_entity_id", platform + u'.' + uniqueId);
    m_components.insert(id, config);
  }

  // The buttons of the configured receivers are offered as their switches only,
  // unless the user named them as buttons too.
  bool isSwitchKey(int channel, int button) const {
    for (const EasyWaveSwitch &item : m_config.easyWaveSwitches) {
      if (item.channel == channel && (item.onButton == button || item.offButton == button)) return true;
    }
    return false;
  }

  const NamedEasyWaveButton *namedButton(int channel, int button) const {
    for (const NamedEasyWaveButton &entry : m_config.buttons) {
      if (entry.channel == channel && entry.button == button) return &entry;
    }
    return nullptr;
  }

  void addEasyWaveButtons() {
    for (int channel = 0; channel <= LastEasyWaveChannel; ++channel) {
      for (int button = 0; button < easyWaveButtonCount(channel); ++button) {
        const NamedEasyWaveButton *named = namedButton(channel, button);
        if (!named && isSwitchKey(channel, button)) continue;
        const QString name =
            named && !named->name.isEmpty() ? named->name : tr("Channel %1 button %2").arg(channel).arg(button);
        add("button", QStringLiteral("ew_%1_%2").arg(channel).arg(button), name,
            {{"command_topic", m_topics.of(QStringLiteral("easywave/%1/%2/press").arg(channel).arg(button))},
             {"payload_press", "PRESS"},
             {"enabled_by_default", named != nullptr}});
      }
    }
  }

  // The radio does not answer, and an infrared plug neither: the switch shows what was sent.
  QJsonObject optimisticSwitch(const QString &objectId) const {
    return {{"command_topic", m_topics.of(QStringLiteral("switch/%1/set").arg(objectId))},
            {"state_topic", m_topics.of(QStringLiteral("switch/%1/state").arg(objectId))},
            {"payload_on", "ON"},
            {"payload_off", "OFF"},
            {"optimistic", true}};
  }

  void addSwitches() {
    for (const EasyWaveSwitch &item : m_config.easyWaveSwitches)
      add("switch", QStringLiteral("switch_") + item.objectId(), item.name, optimisticSwitch(item.objectId()));
    for (const InfraredSwitch &item : m_config.infraredSwitches)
      add("switch", QStringLiteral("switch_") + item.objectId(), item.name, optimisticSwitch(item.objectId()));
  }

  void addSettings() {
    add("button", "extra_contact", tr("Extra contact"),
        {{"command_topic", m_topics.of("extra_contact/press")}, {"payload_press", "PRESS"}});
    add("number", "switch_time", tr("Switch time"),
        {{"command_topic", m_topics.of("switch_time/set")},
         {"state_topic", m_topics.of("switch_time/state")},
         {"min", MinSwitchTimeMs},
         {"max", MaxSwitchTimeMs},
         {"step", SwitchTimeStepMs},
         {"unit_of_measurement", "ms"},
         {"mode", "box"},
         {"entity_category", "config"}});
    QJsonArray addresses;
    for (int address = MinInfraredAddress; address <= MaxInfraredAddress; ++address)
      addresses.append(QString::number(address));
    add("select", "infrared_address", tr("Infrared address"),
        {{"command_topic", m_topics.of("infrared_address/set")},
         {"state_topic", m_topics.of("infrared_address/state")},
         {"options", addresses},
         {"entity_category", "config"}});
    add("switch", "compatible_mode", tr("Compatible mode"),
        {{"command_topic", m_topics.of("compatible_mode/set")},
         {"state_topic", m_topics.of("compatible_mode/state")},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"entity_category", "config"}});
  }

  void addDiagnostics() {
    add("sensor", "firmware", tr("Firmware version"),
        {{"state_topic", m_topics.of("firmware")}, {"entity_category", "diagnostic"}});
    add("sensor", "device_text", tr("Device text"),
        {{"state_topic", m_topics.of("device_text")}, {"entity_category", "diagnostic"}});
    add("binary_sensor", "connectivity", tr("Connection"),
        {{"state_topic", m_topics.availability()},
         {"payload_on", "online"},
         {"payload_off", "offline"},
         {"device_class", "connectivity"},
         {"entity_category", "diagnostic"},
         {"availability", availability(false)}});
  }

  const BridgeConfig &m_config;
  const BridgeTopics &m_topics;
  const BoxDescription &m_box;
  QJsonObject m_components;
};

}  // namespace

QString nodeId(const QString &boxId) { return QStringLiteral("zuvanto_") + boxId; }

QString deviceTopic(const QString &discoveryPrefix, const QString &boxId) {
  return discoveryPrefix + QStringLiteral("/device/") + nodeId(boxId) + QStringLiteral("/config");
}

QString entityTopicFilter(const QString &discoveryPrefix, const QString &boxId) {
  return discoveryPrefix + QStringLiteral("/+/") + nodeId(boxId) + QStringLiteral("/+/config");
}

DiscoveryDocument document(const BridgeConfig &config, const BridgeTopics &topics, const BoxDescription &box,
                           const QMap<QString, QString> &removed) {
  return {deviceTopic(config.discoveryPrefix, box.boxId), Builder(config, topics, box).build(removed)};
}

QMap<QString, QString> announcedComponents(const QJsonObject &document) {
  QMap<QString, QString> announced;
  const QJsonObject components = document.value("components").toObject();
  for (auto it = components.constBegin(); it != components.constEnd(); ++it) {
    const QJsonObject component = it.value().toObject();
    if (component.size() > 1) announced.insert(it.key(), component.value("platform").toString());
  }
  return announced;
}

}  // namespace hadiscovery
