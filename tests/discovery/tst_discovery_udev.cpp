// The Linux back ends (udev monitor and the system's port enumeration) against
// devices faked by umockdev. Runs under umockdev-wrapper, which redirects sysfs, the
// udev database, /dev and the uevent socket into the test bed.

#include <QTest>

#include "discovery/portlister.h"
#include "discovery/portenumerator.h"
#include "discovery/usbwatcher.h"
#include "discovery/usbidentity.h"
#include "discovery/usbwatcherbackend.h"

// glib's headers use "signals" as a name; this program is built without Qt's keywords.
#include <umockdev.h>

namespace {
const QString BoxPath = QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#ZV000123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString BootloaderPath =
    QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE4#1-2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

struct EventLog {
  QStringList events;
  void attach(UsbWatcher &usb) {
    usb.setOnUsbArrival([this](QObject *, const QString &port) { events << QStringLiteral("arrival ") + port; });
    usb.setOnUsbRemove([this](QObject *, const QString &port) { events << QStringLiteral("removal ") + port; });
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
  void watcherReportsPlugAndUnplug();
  void devicesPresentAtStartKeepTheirTextOnRemoval();

 private:
  // The box as the kernel shows it: USB device, its CDC interface, and the tty below.
  QString addBox(const char *name, const char *serial, const char *tty);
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
  if (!mocked)
    QSKIP("needs umockdev's preloaded library: run through umockdev-wrapper (ctest does)");
}

void TestDiscoveryUdev::init() {
  testbed = umockdev_testbed_new();
  QVERIFY(testbed);
}

void TestDiscoveryUdev::cleanup() {
  g_clear_object(&testbed);
}

QString TestDiscoveryUdev::addUsbDevice(const char *name, const char *vendor, const char *product,
                                        const char *revision, const char *serial) {
  const QByteArray productProperty =
      QStringLiteral("%1/%2/%3")
          .arg(QString::number(QString(vendor).toUInt(nullptr, 16), 16), QString::number(QString(product).toUInt(nullptr, 16), 16),
               QString::number(QString(revision).toUInt(nullptr, 16), 16))
          .toUtf8();
  if (serial)
    return fromGChar(umockdev_testbed_add_device(testbed, "usb", name, nullptr,
                                                 "idVendor", vendor, "idProduct", product, "bcdDevice", revision,
                                                 "serial", serial, nullptr,
                                                 "DEVTYPE", "usb_device", "PRODUCT", productProperty.constData(),
                                                 nullptr));
  return fromGChar(umockdev_testbed_add_device(testbed, "usb", name, nullptr,
                                               "idVendor", vendor, "idProduct", product, "bcdDevice", revision,
                                               nullptr,
                                               "DEVTYPE", "usb_device", "PRODUCT", productProperty.constData(),
                                               nullptr));
}

QString TestDiscoveryUdev::addTty(const QString &parentSyspath, const char *tty, int minor) {
  // A device record with a node line makes umockdev put a pseudo-terminal at /dev/<tty>.
  QString devpath = parentSyspath;
  if (devpath.startsWith(QStringLiteral("/sys")))
    devpath = devpath.mid(4);
  devpath += QStringLiteral("/tty/") + QString::fromUtf8(tty);
  const QByteArray description = QStringLiteral("P: %1\nN: %2\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/%2\n"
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
  const QString iface = fromGChar(umockdev_testbed_add_device(testbed, "usb", interfaceName.constData(),
                                                              box.toUtf8().constData(), "bInterfaceClass", "02",
                                                              nullptr, "DEVTYPE", "usb_interface", nullptr));
  addTty(iface, tty, QByteArray(tty).right(1).toInt());
  return box;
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
  for (const SerialDeviceInfo &d : devices)
    names << d.portName;
  names.sort();
  QCOMPARE(names, (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"}));
  for (const SerialDeviceInfo &d : devices) {
    if (d.portName == QStringLiteral("/dev/ttyACM0"))
      QCOMPARE(d.hardwareIds, (QStringList{"USB\\VID_2C4E&PID_7D31&REV_0100", "USB\\VID_2C4E&PID_7D31"}));
    else
      QCOMPARE(d.hardwareIds, (QStringList{"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"}));
  }

  QStringList listed{QStringLiteral("stale")};
  listComPortsByHardwareId(listed, ZuvantoHardwareIdPrefix, *ports);
  QCOMPARE(listed, QStringList{"/dev/ttyACM0"});
  QCOMPARE(ports->allSerialPorts().value_or(QStringList{"cannot enumerate"}),
           (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"}));
}

void TestDiscoveryUdev::watcherReportsPlugAndUnplug() {
  UsbWatcher usb(makeSystemWatcherBackend());
  EventLog log;
  log.attach(usb);

  const QString box = addBox("1-1", "ZV000123", "ttyACM0");
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
  QCOMPARE(log.events, (QStringList{"arrival " + BoxPath, "arrival /dev/ttyACM0"}));

  // Any USB device is reported; this one is known only by the uevent's PRODUCT.
  const QString mouse = fromGChar(umockdev_testbed_add_device(testbed, "usb", "2-1", nullptr, nullptr, "DEVTYPE",
                                                              "usb_device", "PRODUCT", "46d/c077/7200", nullptr));
  const QString mousePath = usbDevicePath(0x046D, 0xC077, QStringLiteral("2-1"));
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 20000);
  QCOMPARE(log.events.last(), "arrival " + mousePath);

  // Unplugging: the port goes first, then the USB device, each with its arrival text.
  unplug(box + QStringLiteral("/1-1:1.0/tty/ttyACM0"));
  unplug(box + QStringLiteral("/1-1:1.0"));
  unplug(box);
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 5, 20000);
  QCOMPARE(log.events.mid(3), (QStringList{"removal /dev/ttyACM0", "removal " + BoxPath}));

  unplug(mouse);
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 6, 20000);
  QCOMPARE(log.events.last(), "removal " + mousePath);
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
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 20000);
  QCOMPARE(log.events.mid(1), (QStringList{"removal /dev/ttyACM0", "removal " + BoxPath}));
}

QTEST_GUILESS_MAIN(TestDiscoveryUdev)
#include "tst_discovery_udev.moc"
