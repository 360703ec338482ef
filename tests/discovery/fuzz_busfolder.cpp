// Fuzz target of the device records of a simulated USB bus folder: whatever a device
// file holds, the folder reads as that one device (its first two lines, blanks around
// them dropped) or as none, and a writer's dot-file beside it is never taken.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "discovery/busfolder.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 128 * 1024)
    return 0;
  static QTemporaryDir dir;
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  writeFile(dir.filePath(QStringLiteral("usb1")), bytes);
  writeFile(dir.filePath(QStringLiteral(".usb2.tmp")), "USB\\VID_16C0&PID_05DC\\1\n/dev/ttyACM9\n");

  const auto devices = readBusFolder(dir.path());
  check(devices.has_value());
  const QStringList lines = QString::fromUtf8(bytes.left(64 * 1024)).split(u'\n');
  const QString first = lines.value(0).trimmed();
  if (first.isEmpty()) {
    check(devices->isEmpty());
    return 0;
  }
  check(devices->size() == 1);
  const BusFolderDevice &d = devices->first();
  check(d.fileName == u"usb1");
  check(d.devicePath == first && !d.devicePath.contains(u'\n'));
  check(d.portName == lines.value(1).trimmed() && !d.portName.contains(u'\n'));
  return 0;
}
