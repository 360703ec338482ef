#pragma once
// The id a box has in the bridge's topics and in Home Assistant: stable per box, taken
// from its USB serial number, or from its place on the bus (the USB device path's
// instance, e.g. "1-1.2") where it has none, or from its port's name where the port
// lies below no USB device. Lower case; anything but a-z, 0-9, "_" and "-" becomes "_".

#include <QString>

namespace boxid {

// The id of a USB instance name (serial number or bus path). "bridge" is the bridge's
// own topic level and becomes "box_bridge"; an empty instance becomes "box".
QString fromInstance(const QString &instance);

// The instance field of a device path "\\?\USB#VID_2C4E&PID_7D31#<instance>#{...}";
// empty when the path has none.
QString instanceOfDevicePath(const QString &devicePath);

// The USB instance of the device behind a port: read from the bus folder when one is
// given (the device file naming the port), else from the system (Linux: the USB
// device's serial in sysfs, else its bus path); the port's own file name when neither
// knows the port.
QString instanceOfPort(const QString &port, const QString &usbBusDir);

}  // namespace boxid
