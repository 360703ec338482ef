#pragma once
// Where the bridge publishes and listens. Everything of one box lies below
// "<prefix>/<box id>/"; the bridge's own state lies in "<prefix>/bridge/state", which
// is why no box is given the id "bridge".

#include <QString>

struct BridgeTopics {
  QString prefix;
  QString boxId;

  // "online" while the bridge runs; the broker publishes "offline" as its last will.
  QString bridgeState() const { return prefix + QStringLiteral("/bridge/state"); }
  QString box() const { return prefix + u'/' + boxId; }
  QString of(const QString &subtopic) const { return box() + u'/' + subtopic; }
  // "online" while the box is connected and usable, "offline" otherwise.
  QString availability() const { return of(QStringLiteral("availability")); }
  // Refused commands, each as a JSON object with topic, payload and error.
  QString error() const { return of(QStringLiteral("error")); }
  // Every command topic of the box (see bridgecommand.h).
  QString commandFilter() const { return box() + QStringLiteral("/#"); }
};
