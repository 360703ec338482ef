#include "usbidentity.h"

namespace {
QString hex4(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

// A hexadecimal number of 1 to 4 digits, as udev and sysfs write USB ids.
std::optional<quint16> parseHex16(const QString &text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 4) return std::nullopt;
  for (const QChar c : t) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) return std::nullopt;
  }
  bool ok = false;
  const uint v = t.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return quint16(v);
}

std::optional<quint16> firstHex16(std::initializer_list<QString> candidates) {
  for (const QString &c : candidates)
    if (auto v = parseHex16(c)) return v;
  return std::nullopt;
}

// Four hex digits right after the key, searched without regard to case.
std::optional<quint16> hex4After(const QString &key, const QString &text) {
  const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  const QString digits = text.mid(at + key.size(), 4);
  if (digits.size() != 4) return std::nullopt;
  return parseHex16(digits);
}
}  // namespace

QStringList usbHardwareIds(quint16 vendor, quint16 product, quint16 revision) {
  const QString base = QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(vendor), hex4(product));
  return {base + QStringLiteral("&REV_") + hex4(revision), base};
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

std::optional<std::pair<quint16, quint16>> vendorProductOfDevicePath(const QString &devicePath) {
  const auto vendor = hex4After(QStringLiteral("VID_"), devicePath);
  const auto product = hex4After(QStringLiteral("PID_"), devicePath);
  if (!vendor || !product) return std::nullopt;
  return std::make_pair(*vendor, *product);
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
