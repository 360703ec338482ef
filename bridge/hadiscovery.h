#pragma once
// The Home Assistant discovery documents of one box: one device with its EasyWave
// buttons, the configured switches, the extra contact, the settings and the
// diagnostic sensors. Each document is published retained to
// "<discovery prefix>/<component>/zuvanto_<box id>/<object id>/config".

#include <QJsonObject>
#include <QList>
#include <QString>

#include "bridgeconfig.h"
#include "bridgetopics.h"

struct BoxDescription {
  QString boxId;
  QString deviceText;  // the box's identification; may be empty
  QString firmware;    // "V1.7"
};

struct DiscoveryDocument {
  QString topic;
  QJsonObject config;
};

namespace hadiscovery {

// The device's identifier and the start of every unique id: "zuvanto_<box id>".
QString nodeId(const QString &boxId);

QList<DiscoveryDocument> documents(const BridgeConfig &config, const BoxDescription &box);

}  // namespace hadiscovery
