// The Linux back ends (udev monitor and the system's port enumeration) against
// devices faked by umockdev. Runs under umockdev-wrapper, which redirects sysfs, the
// udev database, /dev and the uevent socket into the test bed.

#include <QTest>

#include "portlister.h"
#include "portenumerator.h"
#include "usbwatcher.h"
#include "usbidentity.h"
#include "usbwatcherbackend.h"

// glib's headers use "signals" as a name; this program is built without Qt's keywords.
#include <umockdev.h>

namespace {
const QString BoxPath = QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#ZV000123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString BootloaderPath =
    QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE4#1-2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

struct EventLog {
  QStringList events;
  void attach(UsbWatcher &usb) {
    QObject::connect(&usb, &UsbWatcher::usbArrived, [this](const QString &port) { events << "arrival " + port; });
    QObject::connect(&usb, &UsbWatcher::usbRemoved, [this](const QString &port) { events << "removal " + port; });
  }
};

QString fromGChar(gchar *s) {
  const QString r = QString::fromUtf8(s);
  g_free(s);
  return r;
}
}  // namespace

class TestDiscoveryUdev : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init();
  void cleanup();

  void systemEnumeratorFindsTheBox();
  void watcherTellsEachDeviceOnce_data();
  void watcherTellsEachDeviceOnce();
  void devicesPresentAtStartKeepTheirTextOnRemoval();

 private:
  // The box as the kernel shows it: USB device, its CDC interface, and the tty below.
  QString addBox(const char *name, const char *serial, const char *tty);
  // As the kernel says that it has bound a device's drivers (its interfaces' included).
  void bind(const QString &syspath);
  QString addUsbDevice(const char *name, const char *vendor, const char *product, const char *revision,
                       const char *serial);
  QString addTty(const QString &parentSyspath, const char *tty, int minor);
  void unplug(const QString &syspath);

  UMockdevTestbed *testbed = nullptr;
};

void TestDiscoveryUdev::initTestCase() {
  // The check looks at /sys, which only a test bed redirects.
  UMockdevTestbed *probe = umockdev_testbed_new();
  const bool mocked = umockdev_in_mock_environment();
  g_clear_object(&probe);
  if (!mocked) QSKIP("needs umockdev's preloaded library: run through umockdev-wrapper (ctest does)");
}

void TestDiscoveryUdev::init() {
  testbed = umockdev_testbed_new();
  QVERIFY(testbed);
}

void TestDiscoveryUdev::cleanup() { g_clear_object(&testbed); }

QString TestDiscoveryUdev::addUsbDevice(const char *name, const char *vendor, const char *product, const char *revision,
                                        const char *serial) {
  const QByteArray productProperty = QStringLiteral("%1/%2/%3")
                                         .arg(QString::number(QString(vendor).toUInt(nullptr, 16), 16),
                                              QString::number(QString(product).toUInt(nullptr, 16), 16),
                                              QString::number(QString(revision).toUInt(nullptr, 16), 16))
                                         .toUtf8();
  if (serial)
    return fromGChar(umockdev_testbed_add_device(testbed, "usb", name, nullptr, "idVendor", vendor, "idProduct",
                                                 product, "bcdDevice", revision, "serial", serial, nullptr, "DEVTYPE",
                                                 "usb_device", "PRODUCT", productProperty.constData(), nullptr));
  return fromGChar(umockdev_testbed_add_device(testbed, "usb", name, nullptr, "idVendor", vendor, "idProduct", product,
                                               "bcdDevice", revision, nullptr, "DEVTYPE", "usb_device", "PRODUCT",
                                               productProperty.constData(), nullptr));
}

QString TestDiscoveryUdev::addTty(const QString &parentSyspath, const char *tty, int minor) {
  // A device record with a node line makes umockdev put a pseudo-terminal at /dev/<tty>.
  QString devpath = parentSyspath;
  if (devpath.startsWith(QStringLiteral("/sys"))) devpath = devpath.mid(4);
  devpath += QStringLiteral("/tty/") + QString::fromUtf8(tty);
  const QByteArray description = QStringLiteral(
                                     "P: %1\nN: %2\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/%2\n"
                                     "E: MAJOR=166\nE: MINOR=%3\nA: dev=166:%3\n")
                                     .arg(devpath, QString::fromUtf8(tty), QString::number(minor))
                                     .toUtf8();
  GError *error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, description.constData(), &error)) {
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    qWarning("umockdev refused the tty record: %s", qPrintable(message));
    return {};
  }
  return QStringLiteral("/sys") + devpath;
}

QString TestDiscoveryUdev::addBox(const char *name, const char *serial, const char *tty) {
  const QString box = addUsbDevice(name, "2c4e", "7d31", "0100", serial);
  const QByteArray interfaceName = QByteArray(name) + ":1.0";
  const QString iface =
      fromGChar(umockdev_testbed_add_device(testbed, "usb", interfaceName.constData(), box.toUtf8().constData(),
                                            "bInterfaceClass", "02", nullptr, "DEVTYPE", "usb_interface", nullptr));
  addTty(iface, tty, QByteArray(tty).right(1).toInt());
  return box;
}

void TestDiscoveryUdev::bind(const QString &syspath) {
  umockdev_testbed_uevent(testbed, syspath.toUtf8().constData(), "bind");
}

void TestDiscoveryUdev::unplug(const QString &syspath) {
  // The kernel announces children first; umockdev removes the subtree without a word.
  const QByteArray path = syspath.toUtf8();
  umockdev_testbed_uevent(testbed, path.constData(), "remove");
  umockdev_testbed_remove_device(testbed, path.constData());
}

// ---------------------------------------------------------------------------
void TestDiscoveryUdev::systemEnumeratorFindsTheBox() {
  addBox("1-1", "ZV000123", "ttyACM0");
  const QString ftdi = addUsbDevice("1-3", "0403", "6001", "0600", "FT1");
  addTty(ftdi, "ttyUSB0", 0);
  addUsbDevice("1-2", "03eb", "2fe4", "0000", nullptr);  // bootloader: no serial port
  // A virtual console hangs below no device and is no serial port.
  g_free(umockdev_testbed_add_device(testbed, "tty", "tty1", nullptr, "dev", "4:1", nullptr, "DEVNAME", "/dev/tty1",
                                     nullptr));

  auto ports = makeSystemPortEnumerator();
  const QList<SerialDeviceInfo> devices = ports->serialDevices();
  QStringList names;
  for (const SerialDeviceInfo &d : devices) names << d.portName;
  names.sort();
  QCOMPARE(names, (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"}));
  for (const SerialDeviceInfo &d : devices) {
    if (d.portName == QStringLiteral("/dev/ttyACM0"))
      QCOMPARE(d.hardwareIds, (QStringList{"USB\\VID_2C4E&PID_7D31&REV_0100", "USB\\VID_2C4E&PID_7D31"}));
    else
      QCOMPARE(d.hardwareIds, (QStringList{"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"}));
  }

  QCOMPARE(listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports), QStringList{"/dev/ttyACM0"});
  QCOMPARE(ports->allSerialPorts().value_or(QStringList{"cannot enumerate"}),
           (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"}));
}

enum class Plugged { Box, BoxWithLateDriver, Bootloader, BootloaderOnOldKernel, UnknownMouse, PortBelowNoUsbDevice };
Q_DECLARE_METATYPE(Plugged)

void TestDiscoveryUdev::watcherTellsEachDeviceOnce_data() {
  QTest::addColumn<Plugged>("plugged");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("portsWhenTold");
  // udev sends the USB device, its interface, its serial port and the kernel's bind;
  // the hot-plug handling freezes the window after each arrival it hears of.
  QTest::newRow("box") << Plugged::Box << BoxPath << QStringList{"/dev/ttyACM0"};
  // The kernel binds the USB device before the driver loaded for its interface has made
  // the port; udev holds the bind back until that driver's loading is done.
  QTest::newRow("box whose driver is loaded on demand")
      << Plugged::BoxWithLateDriver << BoxPath << QStringList{"/dev/ttyACM0"};
  QTest::newRow("bootloader: no serial port, told at the bind")
      << Plugged::Bootloader << BootloaderPath << QStringList{};
  QTest::newRow("bootloader on a kernel without bind")
      << Plugged::BootloaderOnOldKernel << BootloaderPath << QStringList{};
  // Any USB device is reported; this one is known only by the uevent's PRODUCT.
  QTest::newRow("mouse without sysfs attributes")
      << Plugged::UnknownMouse << usbDevicePath(0x046D, 0xC077, QStringLiteral("2-1")) << QStringList{};
  QTest::newRow("serial port below no USB device")
      << Plugged::PortBelowNoUsbDevice << QStringLiteral("/dev/ttyS4") << QStringList{"/dev/ttyS4"};
}

void TestDiscoveryUdev::watcherTellsEachDeviceOnce() {
  QFETCH(Plugged, plugged);
  QFETCH(QString, text);
  QFETCH(QStringList, portsWhenTold);
  UsbWatcher usb(makeSystemWatcherBackend());
  EventLog log;
  // What the hot-plug handling would find if it listed the ports at once (connected
  // before the log, so it runs first).
  QStringList listedAtArrival{QStringLiteral("not told")};
  connect(&usb, &UsbWatcher::usbArrived, this, [&] {
    if (log.events.isEmpty())
      listedAtArrival = makeSystemPortEnumerator()->allSerialPorts().value_or(QStringList{"cannot enumerate"});
  });
  log.attach(usb);

  QStringList removalOrder;  // children first, as the kernel announces them
  switch (plugged) {
    case Plugged::Box: {
      const QString box = addBox("1-1", "ZV000123", "ttyACM0");
      bind(box + QStringLiteral("/1-1:1.0"));
      bind(box);
      removalOrder = {box + QStringLiteral("/1-1:1.0/tty/ttyACM0"), box + QStringLiteral("/1-1:1.0"), box};
      break;
    }
    case Plugged::BoxWithLateDriver: {
      const QString box = addUsbDevice("1-1", "2c4e", "7d31", "0100", "ZV000123");
      const QString iface =
          fromGChar(umockdev_testbed_add_device(testbed, "usb", "1-1:1.0", box.toUtf8().constData(), "bInterfaceClass",
                                                "02", nullptr, "DEVTYPE", "usb_interface", nullptr));
      bind(box);
      addTty(iface, "ttyACM0", 0);
      bind(iface);
      removalOrder = {iface + QStringLiteral("/tty/ttyACM0"), iface, box};
      break;
    }
    case Plugged::Bootloader:
    case Plugged::BootloaderOnOldKernel: {
      const QString bootloader = addUsbDevice("1-2", "03eb", "2fe4", "0000", nullptr);
      if (plugged == Plugged::Bootloader) bind(bootloader);
      removalOrder = {bootloader};
      break;
    }
    case Plugged::UnknownMouse: {
      const QString mouse = fromGChar(umockdev_testbed_add_device(testbed, "usb", "2-1", nullptr, nullptr, "DEVTYPE",
                                                                  "usb_device", "PRODUCT", "46d/c077/7200", nullptr));
      bind(mouse);
      removalOrder = {mouse};
      break;
    }
    case Plugged::PortBelowNoUsbDevice: {
      const QString uart =
          fromGChar(umockdev_testbed_add_device(testbed, "platform", "serial-uart4", nullptr, nullptr, nullptr));
      removalOrder = {addTty(uart, "ttyS4", 68), uart};
      break;
    }
  }
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, 5000);
  QCOMPARE(listedAtArrival, portsWhenTold);
  for (const QString &syspath : std::as_const(removalOrder)) unplug(syspath);
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 5000);

  // A device plugged in afterwards is the next thing told: nothing of the first came late.
  const QString next = addUsbDevice("3-1", "1234", "5678", "0001", nullptr);
  bind(next);
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 5000);
  QCOMPARE(log.events, (QStringList{"arrival " + text, "removal " + text,
                                    "arrival " + usbDevicePath(0x1234, 0x5678, QStringLiteral("3-1"))}));
}

void TestDiscoveryUdev::devicesPresentAtStartKeepTheirTextOnRemoval() {
  const QString box = addBox("1-1", "ZV000123", "ttyACM0");
  const QString bootloader = addUsbDevice("1-2", "03eb", "2fe4", "0000", nullptr);
  UsbWatcher usb(makeSystemWatcherBackend());
  EventLog log;
  log.attach(usb);

  // Already there before the watcher: not announced again, so the first event is
  // the bootloader's removal, which carries the text recorded at start-up.
  unplug(bootloader);
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, 20000);
  QCOMPARE(log.events, QStringList{"removal " + BootloaderPath});

  // The box's serial number is only in sysfs, gone when its removal is read.
  unplug(box + QStringLiteral("/1-1:1.0/tty/ttyACM0"));
  unplug(box + QStringLiteral("/1-1:1.0"));
  unplug(box);
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
  QCOMPARE(log.events.mid(1), QStringList{"removal " + BoxPath});
}

QTEST_GUILESS_MAIN(TestDiscoveryUdev)
#include "tst_discovery_udev.moc"
