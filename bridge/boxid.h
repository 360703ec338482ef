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

// The id of the box on a port whose USB instance is known (BoxServices::usbInstanceOfPort);
// the port's own file name stands in for an empty one.
QString ofBox(const QString &usbInstance, const QString &port);

}  // namespace boxid
