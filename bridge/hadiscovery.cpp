#include "hadiscovery.h"

#include <QJsonArray>

#include "boxrules.h"
#include "bridgetext.h"

namespace hadiscovery {
namespace {

using namespace boxrules;
using bridgetext::tr;

class Builder {
 public:
  Builder(const BridgeConfig &config, const BoxDescription &box)
      : m_config(config), m_box(box), m_topics{config.topicPrefix, box.boxId} {}

  QList<DiscoveryDocument> build() {
    addEasyWaveButtons();
    addSwitches();
    addSettings();
    addDiagnostics();
    return m_documents;
  }

 private:
  QJsonObject device() const {
    const QString name = m_box.deviceText.isEmpty() ? QStringLiteral("Zuvanto ") + m_box.boxId : m_box.deviceText;
    return {{"identifiers", QJsonArray{nodeId(m_box.boxId)}},
            {"name", name},
            {"model", "Zuvanto"},
            {"sw_version", m_box.firmware}};
  }

  // The entity is there while the bridge runs and the box is usable; the connectivity
  // sensor only needs the bridge.
  QJsonArray availability(bool withBox) const {
    QJsonArray list{QJsonObject{{"topic", m_topics.bridgeState()}}};
    if (withBox) list.append(QJsonObject{{"topic", m_topics.availability()}});
    return list;
  }

  void add(const QString &component, const QString &objectId, const QString &name, QJsonObject config,
           bool withBox = true) {
    const QString uniqueId = nodeId(m_box.boxId) + u'_' + objectId;
    config.insert("name", name);
    config.insert("unique_id", uniqueId);
    config.insert("object_id", uniqueId);
    config.insert("device", device());
    config.insert("availability", availability(withBox));
    config.insert("availability_mode", "all");
    m_documents.append({m_config.discoveryPrefix + u'/' + component + u'/' + nodeId(m_box.boxId) + u'/' + objectId +
                            QStringLiteral("/config"),
                        config});
  }

  QString namedButton(int channel, int button, bool *named) const {
    for (const NamedEasyWaveButton &entry : m_config.buttons) {
      if (entry.channel != channel || entry.button != button) continue;
      *named = true;
      if (!entry.name.isEmpty()) return entry.name;
    }
    return tr("EasyWave channel %1 button %2").arg(channel).arg(button);
  }

  void addEasyWaveButtons() {
    for (int channel = 0; channel <= LastEasyWaveChannel; ++channel) {
      for (int button = 0; button < easyWaveButtonCount(channel); ++button) {
        bool named = false;
        const QString name = namedButton(channel, button, &named);
        add("button", QStringLiteral("ew_%1_%2").arg(channel).arg(button), name,
            {{"command_topic", m_topics.of(QStringLiteral("easywave/%1/%2/press").arg(channel).arg(button))},
             {"payload_press", "PRESS"},
             {"enabled_by_default", named}});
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
         {"entity_category", "diagnostic"}},
        false);
  }

  const BridgeConfig &m_config;
  const BoxDescription &m_box;
  const BridgeTopics m_topics;
  QList<DiscoveryDocument> m_documents;
};

}  // namespace

QString nodeId(const QString &boxId) { return QStringLiteral("zuvanto_") + boxId; }

QList<DiscoveryDocument> documents(const BridgeConfig &config, const BoxDescription &box) {
  return Builder(config, box).build();
}

}  // namespace hadiscovery
