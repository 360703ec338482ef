#pragma once
// Where the port lister gets its devices from: the system's serial devices (udev
// and sysfs on Linux) or the simulated USB bus folder of --usb-bus.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct SerialDeviceInfo {
  // The device's hardware ids, most specific first, for a box
  // "USB\VID_2C4E&PID_7D31&REV_0100", "USB\VID_2C4E&PID_7D31". Empty for a serial
  // port that is not on USB.
  QStringList hardwareIds;
  // The port's name (a device node such as /dev/ttyACM0); empty when it cannot be read.
  QString portName;
  // The USB device's serial number, else its place on the bus ("1-1.2"); empty for a
  // port that is not on USB, or where the source cannot tell.
  QString usbInstance;
};

class PortEnumerator {
 public:
  virtual ~PortEnumerator() = default;
  // The serial devices present now, in the system's order (not sorted).
  virtual QList<SerialDeviceInfo> serialDevices() = 0;
  // Every serial port name of the machine, sorted as text without regard to case,
  // for the listing used where hardware ids are not consulted; nullopt when the
  // ports cannot be enumerated at all.
  virtual std::optional<QStringList> allSerialPorts() = 0;
  // The device paths ("\\?\USB#VID_vvvv&PID_pppp#<instance>#{...}", as the USB watcher
  // reports them) of the USB devices plugged in now, in the system's order; a box
  // waiting in its bootloader has no serial port and is only found here. None where
  // the source cannot tell.
  virtual QStringList usbDevicePaths() { return {}; }
};

// The real system: on Linux tty devices with a device node, identified through udev
// and sysfs; on Windows the ports class through SetupAPI.
std::shared_ptr<PortEnumerator> makeSystemPortEnumerator();
// Whether this system's ports are listed by their USB identity (Linux, Windows 10 and
// later) or only all together (older Windows).
bool systemListsPortsByHardwareId();

// The simulated bus: every regular file in dir whose name does not start with "."
// is a plugged-in device (line 1 its device path, optional line 2 its port). Files
// are taken in name order; a file with a port line is a serial device whose hardware
// ids are built from the vendor and product in its device path:
// "USB\VID_vvvv&PID_pppp&REV_0000" and "USB\VID_vvvv&PID_pppp" (upper-case hex; a
// simulated device has no revision). A path without both numbers gives no hardware id.
std::shared_ptr<PortEnumerator> makeBusFolderPortEnumerator(const QString &dir);

// Sorts port names as text without regard to case (COM10 before COM2), as the
// system-wide port listing does.
void sortPortNames(QStringList &names);
