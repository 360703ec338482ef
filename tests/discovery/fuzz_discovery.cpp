// Fuzz target of the parsers of outside input in device discovery: the system's
// device-change records, device paths and the USB values udev hands over. Besides not
// crashing, what they produce must read back consistently, and the vendor and product
// read from a path must be the ones a second reader, written here from the header's
// description, reads.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "devicechange.h"
#include "fuzzcheck.h"
#include "usbidentity.h"

namespace {

// The four characters after the first key in text, each a hexadecimal digit of either
// case; none for a missing key or fewer or other characters.
std::optional<int> modelHex4After(std::u16string_view key, std::u16string_view text) {
  const size_t at = text.find(key);
  if (at == std::u16string_view::npos || text.size() - at - key.size() < 4) return std::nullopt;
  static constexpr std::u16string_view digits = u"0123456789abcdef0123456789ABCDEF";
  int value = 0;
  for (const char16_t c : text.substr(at + key.size(), 4)) {
    const size_t d = digits.find(c);
    if (d == std::u16string_view::npos) return std::nullopt;
    value = value * 16 + int(d % 16);
  }
  return value;
}

// Vendor and product of a device path whose keys are searched in capitals.
std::optional<UsbId> modelUsbIdOfDevicePath(std::u16string_view text) {
  const std::optional<int> vendor = modelHex4After(u"VID_", text);
  const std::optional<int> product = modelHex4After(u"PID_", text);
  if (!vendor || !product) return std::nullopt;
  return UsbId{quint16(*vendor), quint16(*product)};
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
  check(usbIdOfDevicePath(text, Qt::CaseSensitive) == modelUsbIdOfDevicePath(utf16(text)));
  usbIdOfDevicePath(text, Qt::CaseInsensitive);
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
    const UsbId built{id->vendor, id->product};
    check(usbIdOfDevicePath(path, Qt::CaseSensitive) == built);
    check(usbIdOfDevicePath(path, Qt::CaseInsensitive) == built);
  }
  return 0;
}
