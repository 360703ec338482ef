#include "boxid.h"

#include <QFileInfo>

namespace boxid {

QString fromInstance(const QString &instance) {
  QString id = instance.toLower();
  for (QChar &c : id) {
    const bool kept = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    if (!kept) c = u'_';
  }
  if (id.isEmpty()) return QStringLiteral("box");
  if (id == u"bridge") return QStringLiteral("box_bridge");
  return id;
}

QString ofBox(const QString &usbInstance, const QString &port) {
  return fromInstance(usbInstance.isEmpty() ? QFileInfo(port).fileName() : usbInstance);
}

}  // namespace boxid
