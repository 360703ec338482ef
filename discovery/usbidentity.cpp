#include "usbidentity.h"

namespace {
QString hex4(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

// 1 to 4 hexadecimal digits of either case, nothing else.
std::optional<quint16> hexDigits(QStringView digits) {
  if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
  quint16 value = 0;
  for (const QChar c : digits) {
    const char16_t u = c.unicode();
    int d;
    if (u >= u'0' && u <= u'9')
      d = u - u'0';
    else if (u >= u'a' && u <= u'f')
      d = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
      d = u - u'A' + 10;
    else
      return std::nullopt;
    value = quint16(value * 16 + d);
  }
  return value;
}

// A hexadecimal number of 1 to 4 digits, as udev and sysfs write USB ids.
std::optional<quint16> parseHex16(const QString &text) { return hexDigits(QStringView(text).trimmed()); }

std::optional<quint16> firstHex16(std::initializer_list<QString> candidates) {
  for (const QString &c : candidates)
    if (auto v = parseHex16(c)) return v;
  return std::nullopt;
}

// Four hex digits right after the first key.
std::optional<quint16> hex4After(QLatin1String key, const QString &text, Qt::CaseSensitivity keys) {
  const qsizetype at = text.indexOf(key, 0, keys);
  if (at < 0) return std::nullopt;
  const QStringView digits = QStringView(text).mid(at + key.size(), 4);
  if (digits.size() != 4) return std::nullopt;
  return hexDigits(digits);
}
}  // namespace

QStringList usbHardwareIds(quint16 vendor, quint16 product, quint16 revision) {
  const QString base = hardwareIdPrefix({vendor, product});
  return {base + QStringLiteral("&REV_") + hex4(revision), base};
}

QString hardwareIdPrefix(UsbId id) {
  return QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(id.vendor), hex4(id.product));
}

QString usbDevicePath(quint16 vendor, quint16 product, const QString &instance) {
  QString inst = instance;
  for (QChar &c : inst) {
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7f || u == u'#' || u == u'\\') c = u'_';
  }
  if (inst.isEmpty()) inst = QStringLiteral("_");
  return QStringLiteral("\\\\?\\USB#VID_%1&PID_%2#%3#%4")
      .arg(hex4(vendor), hex4(product), inst, UsbDeviceInterfaceGuid);
}

std::optional<UsbId> usbIdOfDevicePath(const QString &devicePath, Qt::CaseSensitivity keys) {
  const auto vendor = hex4After(QLatin1String("VID_"), devicePath, keys);
  const auto product = hex4After(QLatin1String("PID_"), devicePath, keys);
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

std::optional<UsbIdentity> usbIdentityFrom(const UsbValueLookup &property, const UsbValueLookup &attribute,
                                           const QString &sysname) {
  const QStringList product = property("PRODUCT").split(u'/');
  const auto productField = [&](int i) { return i < product.size() ? product.at(i) : QString(); };

  const auto vendorId = firstHex16({property("ID_VENDOR_ID"), attribute("idVendor"), productField(0)});
  const auto productId = firstHex16({property("ID_MODEL_ID"), attribute("idProduct"), productField(1)});
  if (!vendorId || !productId) return std::nullopt;
  UsbIdentity id;
  id.vendor = *vendorId;
  id.product = *productId;
  id.revision = firstHex16({property("ID_REVISION"), attribute("bcdDevice"), productField(2)}).value_or(0);
  id.instance = property("ID_SERIAL_SHORT");
  if (id.instance.isEmpty()) id.instance = attribute("serial").trimmed();
  if (id.instance.isEmpty()) id.instance = sysname;
  return id;
}

QString instanceOfDevicePath(const QString &devicePath) { return devicePath.section(u'#', 2, 2); }
