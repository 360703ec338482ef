#include "busfolder.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMap>

#include "fileidentity.h"
#include "portenumerator.h"
#include "usbidentity.h"
#include "usbwatcherbackend.h"

namespace {
// A device file holds two short lines; anything beyond this is not read.
constexpr qint64 MaxDeviceFileSize = 64 * 1024;

std::optional<BusFolderDevice> readDeviceFile(const QString &dir, const QString &name) {
  QFile f(QDir(dir).filePath(name));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString text = QString::fromUtf8(f.read(MaxDeviceFileSize));
  const QStringList lines = text.split(u'\n');
  BusFolderDevice d;
  d.fileName = name;
  d.devicePath = lines.value(0).trimmed();
  d.portName = lines.value(1).trimmed();
  if (d.devicePath.isEmpty()) return std::nullopt;
  return d;
}

class BusFolderPortEnumerator : public PortEnumerator {
 public:
  explicit BusFolderPortEnumerator(QString dir) : m_dir(std::move(dir)) {}

  QList<SerialDeviceInfo> serialDevices() override {
    QList<SerialDeviceInfo> result;
    for (const BusFolderDevice &d : readBusFolder(m_dir).value_or(QList<BusFolderDevice>())) {
      if (d.portName.isEmpty()) continue;  // a USB device without a serial port is no serial device
      SerialDeviceInfo info;
      // Whatever the path's letter case, as a test's or a user's file may be written.
      if (const auto id = usbIdOfDevicePath(d.devicePath, Qt::CaseInsensitive))
        info.hardwareIds = usbHardwareIds(id->vendor, id->product, 0);
      info.portName = d.portName;
      info.usbInstance = instanceOfDevicePath(d.devicePath);
      result.append(info);
    }
    return result;
  }

  std::optional<QStringList> allSerialPorts() override {
    const auto devices = readBusFolder(m_dir);
    if (!devices) return std::nullopt;
    QStringList names;
    for (const BusFolderDevice &d : *devices)
      if (!d.portName.isEmpty()) names.append(d.portName);
    sortPortNames(names);
    return names;
  }

  QStringList usbDevicePaths() override {
    QStringList paths;
    for (const BusFolderDevice &d : readBusFolder(m_dir).value_or(QList<BusFolderDevice>())) paths.append(d.devicePath);
    return paths;
  }

 private:
  QString m_dir;
};

class BusFolderWatcherBackend : public UsbWatcherBackend {
 public:
  explicit BusFolderWatcherBackend(const QString &dir) : m_dir(dir) {
    QDir().mkpath(m_dir);
    for (const BusFolderDevice &d : readBusFolder(m_dir).value_or(QList<BusFolderDevice>())) {
      m_present.insert(d.fileName, d);
      m_stamps.insert(d.fileName, stampOf(d));
    }
    m_watcher.addPath(m_dir);
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_watcher, [this] { rescan(); });
  }

 private:
  void rescan() {
    QMap<QString, BusFolderDevice> now;
    QMap<QString, QByteArray> stamps;
    const auto devices = readBusFolder(m_dir);
    for (const BusFolderDevice &d : devices.value_or(QList<BusFolderDevice>())) {
      now.insert(d.fileName, d);
      stamps.insert(d.fileName, stampOf(d));
    }

    // A file put in place anew is a plug pulled and plugged in again, also when it
    // holds what the old one held and both changes come with one notice: the program
    // must hear of both, or it keeps what it listed while the box was out.
    const auto unchanged = [&](const QString &name) {
      const auto before = m_present.constFind(name);
      const auto after = now.constFind(name);
      return before != m_present.cend() && after != now.cend() && *before == *after &&
             m_stamps.value(name) == stamps.value(name);
    };
    QList<BusFolderDevice> removed;
    QList<BusFolderDevice> arrived;
    for (const BusFolderDevice &old : std::as_const(m_present))
      if (!unchanged(old.fileName)) removed.append(old);
    for (const BusFolderDevice &d : std::as_const(now))
      if (!unchanged(d.fileName)) arrived.append(d);
    // The new state is recorded before anyone hears of it: a handler that runs the
    // event loop (an error report) may bring a nested rescan, which must not report
    // the same change again.
    m_present = now;
    m_stamps = stamps;

    // One notice per device, by its device path, as the system's watcher gives: the
    // hot-plug handling freezes the window for its settle wait after each notice, and a
    // file brings its port with it, so a second notice for the port would only double
    // the wait before the connection shows.
    for (const BusFolderDevice &d : removed) report(UsbChange::Removal, d.devicePath);
    for (const BusFolderDevice &d : arrived) report(UsbChange::Arrival, d.devicePath);
  }

  QByteArray stampOf(const BusFolderDevice &d) const { return identityOf(QDir(m_dir).filePath(d.fileName)).stamp; }

  QString m_dir;
  QFileSystemWatcher m_watcher;
  QMap<QString, BusFolderDevice> m_present;
  QMap<QString, QByteArray> m_stamps;  // each file's identity, so that a new file under an old name is seen
};
}  // namespace

std::optional<QList<BusFolderDevice>> readBusFolder(const QString &dir) {
  QDir d(dir);
  if (dir.isEmpty() || !d.exists() || !d.isReadable()) return std::nullopt;
  QList<BusFolderDevice> result;
  const QStringList names = d.entryList(QDir::Files, QDir::Name);  // QDir::Files leaves out dot-files
  for (const QString &name : names) {
    if (name.startsWith(u'.')) continue;
    if (auto device = readDeviceFile(dir, name)) result.append(*device);
  }
  return result;
}

std::shared_ptr<PortEnumerator> makeBusFolderPortEnumerator(const QString &dir) {
  return std::make_shared<BusFolderPortEnumerator>(dir);
}

std::unique_ptr<UsbWatcherBackend> makeBusFolderWatcherBackend(const QString &dir) {
  return std::make_unique<BusFolderWatcherBackend>(dir);
}
