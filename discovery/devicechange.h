#pragma once
// Decoding of the device-change notifications a Windows window receives
// (WM_DEVICECHANGE), written portably so that it can be tested anywhere: the
// message's first value is the event code, its second points to a little-endian
// notification record:
//   offset 0  size of the record in bytes (32-bit)
//   offset 4  device type (32-bit): 5 device interface, 3 port, others ignored
//   offset 8  reserved (32-bit)
//   device interface: offset 12 class GUID (16 bytes), offset 28 the device path
//   port:             offset 12 the port name
// Names are UTF-16, ended by a zero character.

#include <QByteArrayView>
#include <QString>
#include <optional>

#include "usbwatcherbackend.h"

namespace devicechange {
constexpr quintptr DeviceArrival = 0x8000;
constexpr quintptr DeviceRemoveComplete = 0x8004;
constexpr quint32 TypePort = 3;
constexpr quint32 TypeDeviceInterface = 5;
constexpr qsizetype HeaderSize = 12;
constexpr qsizetype InterfaceNameOffset = 28;
constexpr qsizetype PortNameOffset = 12;
}  // namespace devicechange

struct DeviceChange {
  UsbChange change;
  QString text;
};

// The notification one message carries, or nullopt for codes other than arrival and
// removal, for other record types, and for a missing or truncated record. record
// holds the bytes available; the record's own size field limits it further. A name
// without its ending zero ends with the record.
std::optional<DeviceChange> decodeDeviceChange(quintptr code, QByteArrayView record);

// The back end fed by a window procedure with the messages it receives.
class DeviceChangeWatcherBackend : public UsbWatcherBackend {
 public:
  // For a WM_DEVICECHANGE message: lParam points to a record whose size field is
  // trusted (it comes from the system); it is read only for arrivals and removals.
  void handleDeviceChange(quintptr wParam, const void *lParam);
  // The same for a record whose available bytes are known.
  void handleDeviceChange(quintptr wParam, QByteArrayView record);
};
