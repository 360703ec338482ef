#include "boxid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "busfolder.h"

namespace boxid {
namespace {

QString firstLineOf(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readLine(256)).trimmed();
}

// The tty's device is the USB interface; the USB device above it holds idVendor and,
// when it has one, the serial number.
QString systemInstance(const QString &port) {
  const QString device =
      QFileInfo(QStringLiteral("/sys/class/tty/") + QFileInfo(port).fileName() + QStringLiteral("/device"))
          .canonicalFilePath();
  if (device.isEmpty()) return {};
  for (QDir dir(device); !dir.isRoot(); dir.cdUp()) {
    if (!dir.exists(QStringLiteral("idVendor"))) continue;
    const QString serial = firstLineOf(dir.filePath(QStringLiteral("serial")));
    return serial.isEmpty() ? dir.dirName() : serial;
  }
  return {};
}

QString busFolderInstance(const QString &port, const QString &usbBusDir) {
  const std::optional<QList<BusFolderDevice>> devices = readBusFolder(usbBusDir);
  if (!devices) return {};
  for (const BusFolderDevice &device : *devices) {
    if (device.portName == port) return instanceOfDevicePath(device.devicePath);
  }
  return {};
}

}  // namespace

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

QString instanceOfDevicePath(const QString &devicePath) { return devicePath.section(u'#', 2, 2); }

QString instanceOfPort(const QString &port, const QString &usbBusDir) {
  const QString instance = usbBusDir.isEmpty() ? systemInstance(port) : busFolderInstance(port, usbBusDir);
  return instance.isEmpty() ? QFileInfo(port).fileName() : instance;
}

}  // namespace boxid
