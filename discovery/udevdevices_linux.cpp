// The Linux back ends of the port lister and the USB watcher, on libudev. Containers
// often lack the udev database: every value is then read from sysfs, which libudev
// reads directly.

#include <QHash>
#include <QSocketNotifier>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "app/errorreport.h"
#include "discovery/portenumerator.h"
#include "discovery/usbidentity.h"
#include "discovery/usbwatcherbackend.h"

namespace {
struct UdevUnref {
  void operator()(udev *u) const { udev_unref(u); }
  void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
  void operator()(udev_device *d) const { udev_device_unref(d); }
  void operator()(udev_monitor *m) const { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

QString text(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

bool equals(const char *s, const char *expected) { return s && std::strcmp(s, expected) == 0; }

std::optional<UsbIdentity> identityOf(udev_device *usbDevice) {
  return usbIdentityFrom(
      [usbDevice](const char *name) { return text(udev_device_get_property_value(usbDevice, name)); },
      [usbDevice](const char *name) { return text(udev_device_get_sysattr_value(usbDevice, name)); },
      text(udev_device_get_sysname(usbDevice)));
}

// The kernel makes ttyS0..ttyS31 whether or not a UART sits behind them; only the
// port type the driver reports tells the real ones apart.
bool serial8250HasUart(const char *devnode) {
  const int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  serial_struct info{};
  const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

// A serial port is a tty with a device node that hangs below a device; virtual
// consoles, /dev/console and /dev/ptmx have no parent.
bool isSerialPort(udev_device *tty) {
  const char *devnode = udev_device_get_devnode(tty);
  if (!devnode || !*devnode)
    return false;
  udev_device *parent = udev_device_get_parent(tty);  // owned by tty
  if (!parent)
    return false;
  if (equals(udev_device_get_driver(parent), "serial8250"))
    return serial8250HasUart(devnode);
  return true;
}

// Calls f(device) for each device of the subsystem, in udev's order.
template <class F>
void forEachDevice(udev *u, const char *subsystem, F f) {
  UdevPtr<udev_enumerate> e(udev_enumerate_new(u));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), subsystem) < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    return;
  for (udev_list_entry *entry = udev_enumerate_get_list_entry(e.get()); entry;
       entry = udev_list_entry_get_next(entry)) {
    UdevPtr<udev_device> d(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
    if (d)
      f(d.get());
  }
}

class UdevPortEnumerator : public PortEnumerator {
 public:
  QList<SerialDeviceInfo> serialDevices() override {
    QList<SerialDeviceInfo> result;
    UdevPtr<udev> u(udev_new());
    if (!u)
      return result;
    forEachDevice(u.get(), "tty", [&](udev_device *tty) {
      if (!isSerialPort(tty))
        return;
      SerialDeviceInfo info;
      info.portName = text(udev_device_get_devnode(tty));
      if (udev_device *usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device"))
        if (const auto id = identityOf(usb))
          info.hardwareIds = usbHardwareIds(id->vendor, id->product, id->revision);
      result.append(info);
    });
    return result;
  }

  std::optional<QStringList> allSerialPorts() override {
    UdevPtr<udev> u(udev_new());
    if (!u)
      return std::nullopt;
    QStringList names;
    forEachDevice(u.get(), "tty", [&](udev_device *tty) {
      if (isSerialPort(tty))
        names.append(text(udev_device_get_devnode(tty)));
    });
    sortPortNames(names);
    return names;
  }

  QStringList usbDevicePaths() override {
    UdevPtr<udev> u(udev_new());
    QStringList paths;
    if (!u)
      return paths;
    forEachDevice(u.get(), "usb", [&](udev_device *d) {
      if (!equals(udev_device_get_devtype(d), "usb_device"))
        return;
      if (const auto id = identityOf(d))
        paths.append(usbDevicePath(id->vendor, id->product, id->instance));
    });
    return paths;
  }
};

bool isUsbDevice(udev_device *d) {
  return equals(udev_device_get_subsystem(d), "usb") && equals(udev_device_get_devtype(d), "usb_device");
}

bool isTty(udev_device *d) { return equals(udev_device_get_subsystem(d), "tty"); }

// What the watcher reports for a device: a USB device's path, a port's device node.
QString notificationText(udev_device *d) {
  if (isUsbDevice(d)) {
    const auto id = identityOf(d);
    return id ? usbDevicePath(id->vendor, id->product, id->instance) : QString();
  }
  if (isTty(d))
    return text(udev_device_get_devnode(d));
  return {};
}

class UdevWatcherBackend : public UsbWatcherBackend {
 public:
  UdevWatcherBackend() {
    m_udev.reset(udev_new());
    if (!m_udev)
      return;
    m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
    if (!m_monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor.get()) < 0) {
      m_monitor.reset();
      return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor.get()), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { runGuarded([this] { readEvents(); }); });

    // A device's removal no longer has its sysfs attributes; remember what each
    // present device was reported (or would have been) as, so that its removal
    // carries the same text as its arrival.
    const auto remember = [this](udev_device *d) {
      const QString t = notificationText(d);
      if (!t.isEmpty())
        m_known.insert(text(udev_device_get_syspath(d)), t);
    };
    forEachDevice(m_udev.get(), "usb", [&](udev_device *d) {
      if (isUsbDevice(d))
        remember(d);
    });
    forEachDevice(m_udev.get(), "tty", remember);
  }

 private:
  void readEvents() {
    // Drain the socket: the kernel sends several events for one plug-in.
    while (UdevPtr<udev_device> d{udev_monitor_receive_device(m_monitor.get())})
      handle(d.get());
  }

  void handle(udev_device *d) {
    if (!isUsbDevice(d) && !isTty(d))
      return;
    const char *action = udev_device_get_action(d);
    const QString syspath = text(udev_device_get_syspath(d));
    if (equals(action, "add")) {
      const QString t = notificationText(d);
      if (t.isEmpty())
        return;
      m_known.insert(syspath, t);
      report(UsbChange::Arrival, t);
    } else if (equals(action, "remove")) {
      QString t = m_known.take(syspath);
      if (t.isEmpty())
        t = notificationText(d);  // from the event's own properties
      if (!t.isEmpty())
        report(UsbChange::Removal, t);
    }
  }

  UdevPtr<udev> m_udev;
  UdevPtr<udev_monitor> m_monitor;
  std::unique_ptr<QSocketNotifier> m_notifier;
  QHash<QString, QString> m_known;  // sysfs path -> reported text
};
}  // namespace

std::shared_ptr<PortEnumerator> makeSystemPortEnumerator() { return std::make_shared<UdevPortEnumerator>(); }

std::unique_ptr<UsbWatcherBackend> makeSystemWatcherBackend() { return std::make_unique<UdevWatcherBackend>(); }

bool systemListsPortsByHardwareId() { return true; }
