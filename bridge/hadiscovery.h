#pragma once
// The Home Assistant discovery document of one box, in the device-based form (Home
// Assistant 2024.12 and later): one retained document at
// "<discovery prefix>/device/zuvanto_<box id>/config" that names the device, the
// bridge as its origin, the availability every entity shares, and the components: the
// EasyWave buttons (those of a configured receiver only as its switch), the configured
// switches, the extra contact, the settings and the diagnostic sensors. Each component
// has its unique id "zuvanto_<box id>_<component id>" and the entity id it should get,
// default_entity_id "<platform>.zuvanto_<box id>_<component id>"; entity names read
// after the device's name ("Zuvanto sim1" "Channel 4 button 0").

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include "bridgeconfig.h"
#include "bridgetopics.h"

struct BoxDescription {
  QString boxId;
  QString deviceText;    // the box's identification; may be empty
  QString firmware;      // "V1.7"
  QString serialNumber;  // the USB instance the box id comes from; may be empty
};

struct DiscoveryDocument {
  QString topic;
  QJsonObject config;
};

namespace hadiscovery {

// The device's identifier and the start of every unique id: "zuvanto_<box id>".
QString nodeId(const QString &boxId);

// The discovery topic of a box's device.
QString deviceTopic(const QString &discoveryPrefix, const QString &boxId);

// The topics of the one-document-per-entity form earlier versions published, for a box:
// "<discovery prefix>/+/zuvanto_<box id>/+/config".
QString entityTopicFilter(const QString &discoveryPrefix, const QString &boxId);

// The document. removed: components announced before (id -> platform) that the
// configuration no longer has; each is sent as its platform alone, which makes Home
// Assistant remove its entity.
DiscoveryDocument document(const BridgeConfig &config, const BridgeTopics &topics, const BoxDescription &box,
                           const QMap<QString, QString> &removed = {});

// The components of a published document (id -> platform) that are announced in full,
// not only removed.
QMap<QString, QString> announcedComponents(const QJsonObject &document);

}  // namespace hadiscovery
