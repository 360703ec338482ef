// Fuzz target of the parsers of outside input in device discovery: the system's
// device-change records, device paths and the USB values udev hands over. Besides not
// crashing, what they produce must read back consistently, and the number read after
// a key must be the one a second reader, written here from the header's description,
// reads.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devicechange.h"
#include "fuzzcheck.h"
#include "hotplugtext.h"
#include "usbidentity.h"

namespace {

// The value of the (at most) four characters after the first key in text, each a
// hexadecimal digit of either case; 0 for an empty or missing key, nothing after it,
// or any other character among them.
int modelHexValueAfter(std::u16string_view key, std::u16string_view text) {
  const size_t at = key.empty() ? std::u16string_view::npos : text.find(key);
  if (at == std::u16string_view::npos) return 0;
  static constexpr std::u16string_view digits = u"0123456789abcdef0123456789ABCDEF";
  int value = 0;
  for (const char16_t c : text.substr(at + key.size(), 4)) {
    const size_t d = digits.find(c);
    if (d == std::u16string_view::npos) return 0;
    value = value * 16 + int(d % 16);
  }
  return value;
}

std::u16string_view utf16(const QString &s) {
  return {reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size())};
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
  // Keys of the device paths, and the first characters of the input as a key of its own.
  for (const QString &key : {QStringLiteral("VID_"), QStringLiteral("PID_"), QStringLiteral("vid_"), QString(),
                             text.left(size > 0 ? data[0] % 4 : 0)})
    check(hexValueAfter(key, text) == modelHexValueAfter(utf16(key), utf16(text)));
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
