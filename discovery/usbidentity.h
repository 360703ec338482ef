#pragma once
// The USB identities of the box and its bootloader, and a device's identity in the
// forms the rest of the program reads: the hardware id the port lister compares and
// the device path the hot-plug rules and the bus folder take vendor and product from.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The class GUID of USB device interfaces, as it ends every device path.
inline const QString UsbDeviceInterfaceGuid = QStringLiteral("{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

// A USB device's vendor and product.
struct UsbId {
  quint16 vendor = 0;
  quint16 product = 0;
  bool operator==(const UsbId &) const = default;
};

// The box, and the box in its bootloader (the DFU bootloader of its microcontroller).
inline constexpr UsbId BoxUsbId{0x2C4E, 0x7D31};
inline constexpr UsbId BootloaderUsbId{0x03EB, 0x2FE4};

struct UsbIdentity {
  quint16 vendor = 0;
  quint16 product = 0;
  quint16 revision = 0;  // bcdDevice
  QString instance;      // serial number, else the bus path (e.g. "1-1.2")
};

// "USB\VID_2C4E&PID_7D31&REV_0100", "USB\VID_2C4E&PID_7D31" (upper-case hex).
QStringList usbHardwareIds(quint16 vendor, quint16 product, quint16 revision);
// "USB\VID_2C4E&PID_7D31": how the hardware ids of every device with this identity begin.
QString hardwareIdPrefix(UsbId id);

// "\\?\USB#VID_2C4E&PID_7D31#<instance>#{a5dcbf10-...}" (upper-case hex). Characters
// that would break the path's "#"-separated form (blanks, "#", "\", control and
// non-ASCII characters) are replaced by "_" in the instance; an empty instance is "_".
QString usbDevicePath(quint16 vendor, quint16 product, const QString &instance);

// The instance field of a device path ("<instance>" above); empty when the path has none.
QString instanceOfDevicePath(const QString &devicePath);

// Vendor and product read from a device path: the four characters after the first
// "VID_" and the first "PID_", each a hexadecimal digit of either case ("VID_2c4e" is
// 2C4E). keys says how the keys are searched: the system writes them in capitals, and
// with Qt::CaseSensitive "\\?\usb#vid_2c4e&pid_7d31#..." names no device; with
// Qt::CaseInsensitive it names the box. nullopt when either key is missing or not
// followed by four hexadecimal digits.
std::optional<UsbId> usbIdOfDevicePath(const QString &devicePath, Qt::CaseSensitivity keys);

// Assembles a USB device's identity from what udev knows about it. property() and
// attribute() return an empty string for what is missing. Each value is taken from
// the udev database (ID_VENDOR_ID, ID_MODEL_ID, ID_REVISION, ID_SERIAL_SHORT), else
// from sysfs (idVendor, idProduct, bcdDevice, serial), else from the uevent's
// PRODUCT ("2c4e/7d31/100": lower-case hex without leading zeros), which is all a
// removed device still carries; the instance falls back to sysname (the bus path).
// nullopt when vendor or product cannot be found.
using UsbValueLookup = std::function<QString(const char *name)>;
std::optional<UsbIdentity> usbIdentityFrom(const UsbValueLookup &property, const UsbValueLookup &attribute,
                                           const QString &sysname);
