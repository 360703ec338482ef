#pragma once
// Where the USB watcher's notifications come from: the udev monitor on Linux, the
// simulated bus folder of --usb-bus, or the system's device-change records.

#include <QString>
#include <functional>
#include <memory>

enum class UsbChange { Arrival, Removal };

class UsbWatcherBackend {
 public:
  // Receives each notification: the device path of a USB device, or the port name
  // of a serial port. Called on the thread that made the back end, from its event loop.
  using Sink = std::function<void(UsbChange change, const QString &text)>;

  virtual ~UsbWatcherBackend() = default;
  UsbWatcherBackend() = default;
  UsbWatcherBackend(const UsbWatcherBackend &) = delete;
  UsbWatcherBackend &operator=(const UsbWatcherBackend &) = delete;

  // Notifications arriving before a sink is set are dropped.
  void setSink(Sink sink) { m_sink = std::move(sink); }

 protected:
  void report(UsbChange change, const QString &text) const {
    if (m_sink) m_sink(change, text);
  }

 private:
  Sink m_sink;
};

// The system's USB devices and serial ports: on Linux a udev monitor (group "udev"),
// which tells of each USB device once, with its device path, once its serial port is
// there (a port is told by name only when no USB device is above it); on Windows
// device notifications to a hidden window, a USB device's and then its port's. It is
// listening when this returns, so it must be made before the first port enumeration:
// a device plugged in meanwhile is then reported, not missed. If the system's source
// cannot be reached, the back end reports nothing.
std::unique_ptr<UsbWatcherBackend> makeSystemWatcherBackend();

// The simulated bus: a file appearing in dir is an arrival, a file disappearing a
// removal, each told once with the file's device path (its port, when it has one, is
// there with it, as on the system's bus once the device is told of).
// Files present when this is called are already plugged in and are not reported.
// The folder is created if it does not exist.
std::unique_ptr<UsbWatcherBackend> makeBusFolderWatcherBackend(const QString &dir);
