// The Linux back ends of the port lister and the USB watcher, on libudev. Containers
// often lack the udev database: every value is then read from sysfs, which libudev
// reads directly.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>

#include "errorreport.h"
#include "portenumerator.h"
#include "usbidentity.h"
#include "usbwatcherbackend.h"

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

// The serial number the device reports, else its place on the bus (its sysfs name):
// what tells one box from another across restarts.
QString usbInstanceOf(udev_device *usbDevice) {
  const QString serial = text(udev_device_get_sysattr_value(usbDevice, "serial")).trimmed();
  return serial.isEmpty() ? text(udev_device_get_sysname(usbDevice)) : serial;
}

// The kernel makes ttyS0..ttyS31 whether or not a UART sits behind them; only the
// port type the driver reports tells the real ones apart.
bool serial8250HasUart(const char *devnode) {
  const int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

// A serial port is a tty with a device node that hangs below a device; virtual
// consoles, /dev/console and /dev/ptmx have no parent.
bool isSerialPort(udev_device *tty) {
  const char *devnode = udev_device_get_devnode(tty);
  if (!devnode || !*devnode) return false;
  udev_device *parent = udev_device_get_parent(tty);  // owned by tty
  if (!parent) return false;
  if (equals(udev_device_get_driver(parent), "serial8250")) return serial8250HasUart(devnode);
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
    if (d) f(d.get());
  }
}

// Calls f(tty) for each tty device that hangs below a device, in udev's order (by
// sysfs path). The kernel's virtual terminals, /dev/console, /dev/ptmx and their like
// live below /sys/devices/virtual and hang below nothing, so they are no serial ports.
// They are most of a machine's ttys, and udev reads several sysfs files for each one
// it enumerates: they are left out by their sysfs link alone, which keeps a listing
// from costing the program's start tens of milliseconds.
template <class F>
void forEachTty(udev *u, F f) {
  const QString classDir = QStringLiteral("/sys/class/tty");
  DIR *dir = ::opendir(QFile::encodeName(classDir).constData());
  if (!dir) return;
  QStringList syspaths;
  while (const dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const QString linked = QFile::decodeName(QByteArray(target, n));
    if (linked.contains(QLatin1String("/devices/virtual/"))) continue;
    syspaths.append(QDir::cleanPath(classDir + u'/' + linked));
  }
  ::closedir(dir);
  syspaths.sort();
  for (const QString &syspath : std::as_const(syspaths)) {
    UdevPtr<udev_device> d(udev_device_new_from_syspath(u, QFile::encodeName(syspath).constData()));
    if (d && equals(udev_device_get_subsystem(d.get()), "tty")) f(d.get());
  }
}

class UdevPortEnumerator : public PortEnumerator {
 public:
  QList<SerialDeviceInfo> serialDevices() override {
    QList<SerialDeviceInfo> result;
    UdevPtr<udev> u(udev_new());
    if (!u) return result;
    forEachTty(u.get(), [&](udev_device *tty) {
      if (!isSerialPort(tty)) return;
      SerialDeviceInfo info;
      info.portName = text(udev_device_get_devnode(tty));
      if (udev_device *usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        if (const auto id = identityOf(usb)) info.hardwareIds = usbHardwareIds(id->vendor, id->product, id->revision);
        info.usbInstance = usbInstanceOf(usb);
      }
      result.append(info);
    });
    return result;
  }

  std::optional<QStringList> allSerialPorts() override {
    UdevPtr<udev> u(udev_new());
    if (!u) return std::nullopt;
    QStringList names;
    forEachTty(u.get(), [&](udev_device *tty) {
      if (isSerialPort(tty)) names.append(text(udev_device_get_devnode(tty)));
    });
    sortPortNames(names);
    return names;
  }

  QStringList usbDevicePaths() override {
    UdevPtr<udev> u(udev_new());
    QStringList paths;
    if (!u) return paths;
    forEachDevice(u.get(), "usb", [&](udev_device *d) {
      if (!equals(udev_device_get_devtype(d), "usb_device")) return;
      if (const auto id = identityOf(d)) paths.append(usbDevicePath(id->vendor, id->product, id->instance));
    });
    return paths;
  }
};

bool isUsbDevice(udev_device *d) {
  return equals(udev_device_get_subsystem(d), "usb") && equals(udev_device_get_devtype(d), "usb_device");
}

bool isTty(udev_device *d) { return equals(udev_device_get_subsystem(d), "tty"); }

QString usbDeviceText(udev_device *d) {
  const auto id = identityOf(d);
  return id ? usbDevicePath(id->vendor, id->product, id->instance) : QString();
}

// udev announces one plugged-in box several times: its USB device, each interface and
// the serial port below. The hot-plug handling waits 1800 ms with the window frozen
// after every arrival it hears of, so the watcher tells of each USB device once: with
// its device path (which names the box) as soon as its serial port exists, or, for a
// device without one (the bootloader, a mouse), once the kernel has bound its drivers.
// Removals are told once as well, by the USB device's own event. A serial port that
// hangs below no USB device is told by its port name.
class UdevWatcherBackend : public UsbWatcherBackend {
 public:
  // Kernels older than 4.14 send no "bind"; a device that has shown no serial port
  // by then is told without one.
  static constexpr int UnboundDeviceWaitMs = 1000;

  UdevWatcherBackend() {
    m_udev.reset(udev_new());
    if (!m_udev) return;
    m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", "usb_device") < 0 ||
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
    // carries the same text as its arrival. (A virtual tty's removal names its
    // device node itself.)
    forEachDevice(m_udev.get(), "usb", [&](udev_device *d) {
      if (isUsbDevice(d)) rememberUsbDevice(d);
    });
    forEachTty(m_udev.get(), [&](udev_device *d) {
      if (usbDeviceAbove(syspathOf(d)).isEmpty()) rememberPort(d);
    });
  }

 private:
  static QString syspathOf(udev_device *d) { return text(udev_device_get_syspath(d)); }

  void rememberUsbDevice(udev_device *d) {
    const QString t = usbDeviceText(d);
    if (!t.isEmpty()) m_usbDevices.insert(syspathOf(d), t);
  }

  void rememberPort(udev_device *d) {
    const QString t = text(udev_device_get_devnode(d));
    if (!t.isEmpty()) m_ports.insert(syspathOf(d), t);
  }

  // The known USB device whose sysfs folder holds syspath; empty for none. Read from
  // the path alone, because a removed device's parents are gone from sysfs.
  QString usbDeviceAbove(QString syspath) const {
    for (qsizetype slash = syspath.lastIndexOf(u'/'); slash > 0; slash = syspath.lastIndexOf(u'/')) {
      syspath.truncate(slash);
      if (m_usbDevices.contains(syspath)) return syspath;
    }
    return {};
  }

  void readEvents() {
    // Drain the socket: the kernel sends several events for one plug-in.
    while (UdevPtr<udev_device> d{udev_monitor_receive_device(m_monitor.get())}) {
      if (isUsbDevice(d.get()))
        handleUsbDevice(d.get());
      else if (isTty(d.get()))
        handlePort(d.get());
    }
  }

  void handleUsbDevice(udev_device *d) {
    const char *action = udev_device_get_action(d);
    const QString syspath = syspathOf(d);
    if (equals(action, "add")) {
      rememberUsbDevice(d);
      if (!m_usbDevices.contains(syspath)) return;
      m_unreported.insert(syspath);
      QTimer::singleShot(UnboundDeviceWaitMs, m_notifier.get(),
                         [this, syspath] { runGuarded([&] { reportArrival(syspath); }); });
    } else if (equals(action, "bind")) {
      reportArrival(syspath);
    } else if (equals(action, "remove")) {
      QString t = m_usbDevices.take(syspath);
      if (t.isEmpty()) t = usbDeviceText(d);  // from the event's own properties
      // A device pulled before it was told of leaves unheard.
      if (!m_unreported.remove(syspath) && !t.isEmpty()) report(UsbChange::Removal, t);
    }
  }

  void handlePort(udev_device *d) {
    const char *action = udev_device_get_action(d);
    const QString syspath = syspathOf(d);
    if (const QString owner = usbDeviceAbove(syspath); !owner.isEmpty()) {
      if (equals(action, "add")) reportArrival(owner);
      return;  // the USB device's own removal tells of it
    }
    if (equals(action, "add")) {
      rememberPort(d);
      if (const QString t = m_ports.value(syspath); !t.isEmpty()) report(UsbChange::Arrival, t);
    } else if (equals(action, "remove")) {
      QString t = m_ports.take(syspath);
      if (t.isEmpty()) t = text(udev_device_get_devnode(d));
      if (!t.isEmpty()) report(UsbChange::Removal, t);
    }
  }

  // Tells of the USB device's arrival unless that has been told already.
  void reportArrival(const QString &syspath) {
    if (m_unreported.remove(syspath)) report(UsbChange::Arrival, m_usbDevices.value(syspath));
  }

  UdevPtr<udev> m_udev;
  UdevPtr<udev_monitor> m_monitor;
  std::unique_ptr<QSocketNotifier> m_notifier;
  QHash<QString, QString> m_usbDevices;  // sysfs path -> device path
  QHash<QString, QString> m_ports;       // sysfs path -> port name, for ports below no USB device
  QSet<QString> m_unreported;            // USB devices added but not told of yet
};
}  // namespace

std::shared_ptr<PortEnumerator> makeSystemPortEnumerator() { return std::make_shared<UdevPortEnumerator>(); }

std::unique_ptr<UsbWatcherBackend> makeSystemWatcherBackend() { return std::make_unique<UdevWatcherBackend>(); }

bool systemListsPortsByHardwareId() { return true; }
