#pragma once
// Where the bridge publishes and listens. Everything of one box lies below
// "<prefix>/<box id>/"; the bridge's own documents lie below "<prefix>/bridge/<bridge
// id>/", one level for each bridge on the broker, which is why no box is given the id
// "bridge".

#include <QString>

struct BridgeTopics {
  QString prefix;
  QString bridgeId;
  QString boxId;

  QString bridge() const { return prefix + QStringLiteral("/bridge/") + bridgeId; }
  // "online" while the bridge runs; the broker publishes "offline" as its last will.
  QString bridgeState() const { return bridge() + QStringLiteral("/state"); }
  // What the bridge is and serves (retained JSON, without secrets).
  QString bridgeInfo() const { return bridge() + QStringLiteral("/info"); }
  // How the bridge has fared since its start (retained JSON, once a minute at most).
  QString bridgeHealth() const { return bridge() + QStringLiteral("/health"); }
  QString box() const { return prefix + u'/' + boxId; }
  QString of(const QString &subtopic) const { return box() + u'/' + subtopic; }
  // "online" while the box is connected and usable, "offline" otherwise.
  QString availability() const { return of(QStringLiteral("availability")); }
  // Refused commands, each as a JSON object with topic, payload and error.
  QString error() const { return of(QStringLiteral("error")); }
  // Every command topic of the box (see bridgecommand.h).
  QString commandFilter() const { return box() + QStringLiteral("/#"); }
};
