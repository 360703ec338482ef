// Fuzz target of the parsers of outside input in device discovery: the system's
// device-change records, device paths and the USB values udev hands over. Besides not
// crashing, what they produce must read back consistently.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "devicechange.h"
#include "hotplugtext.h"
#include "usbidentity.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  const QByteArrayView record(reinterpret_cast<const char *>(data), qsizetype(size));

  // The bytes as a notification record.
  check(!decodeDeviceChange(0x0007, record));
  for (const quintptr code : {devicechange::DeviceArrival, devicechange::DeviceRemoveComplete}) {
    if (const auto change = decodeDeviceChange(code, record)) {
      check(change->change == (code == devicechange::DeviceArrival ? UsbChange::Arrival : UsbChange::Removal));
      check(size >= size_t(devicechange::HeaderSize));
      check(qsizetype(change->text.size()) * 2 <= qsizetype(size) - devicechange::PortNameOffset);
      check(!change->text.contains(QChar(0)));
    }
  }

  // The bytes as a device path, and as the values of a USB device.
  const QString text = QString::fromUtf8(record);
  for (const char *key : {"VID_", "PID_", "vid_", ""}) {
    const int v = hexValueAfter(QString::fromLatin1(key), text);
    check(v >= 0 && v <= 0xFFFF);
  }
  vendorProductOfDevicePath(text);
  const QStringList lines = text.split(u'\n');
  const auto value = [&](int i) { return lines.value(i); };
  const auto id = usbIdentityFrom(
      [&](const char *name) {
        const QString n = QString::fromLatin1(name);
        return n == u"PRODUCT" ? value(0) : n == u"ID_SERIAL_SHORT" ? value(1) : QString();
      },
      [&](const char *name) { return QString::fromLatin1(name) == u"idVendor" ? value(2) : QString(); }, value(3));
  if (id) {
    // A path built from any identity reads back as that identity: nothing in the
    // instance may break its "#"-separated form.
    const QString path = usbDevicePath(id->vendor, id->product, id->instance);
    check(path.count(u'#') == 3);
    check(hexValueAfter(QStringLiteral("VID_"), path) == id->vendor);
    check(hexValueAfter(QStringLiteral("PID_"), path) == id->product);
    const auto vp = vendorProductOfDevicePath(path);
    check(vp && vp->first == id->vendor && vp->second == id->product);
  }
  return 0;
}
