// Device discovery without udev: the hot-plug text helpers, the port lister, the
// simulated bus folder (lister and watcher on a real folder), the decoding of the
// system's device-change records and the watcher's error guard.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstdio>

#include "errorreport.h"
#include "busfolder.h"
#include "devicechange.h"
#include "hotplugtext.h"
#include "portenumerator.h"
#include "usbwatcher.h"
#include "portlister.h"
#include "usbidentity.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "boxsimulator.h"
#include "simbus.h"

#include <fcntl.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(QList<SerialDeviceInfo>)

namespace {
const QString BoxPath = QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#SIM1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString Box2Path = QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#SIM2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString BootloaderPath =
    QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE4#5&2a3b&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString MousePath =
    QStringLiteral("\\\\?\\USB#VID_046D&PID_C077#6&1c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString BoxId = QStringLiteral("USB\\VID_2C4E&PID_7D31&REV_0100");

// A port lister source that hands out a fixed table of devices.
class FakePorts : public PortEnumerator {
 public:
  explicit FakePorts(QList<SerialDeviceInfo> devices) : m_devices(std::move(devices)) {}
  QList<SerialDeviceInfo> serialDevices() override { return m_devices; }
  std::optional<QStringList> allSerialPorts() override { return std::nullopt; }

 private:
  QList<SerialDeviceInfo> m_devices;
};

SerialDeviceInfo dev(QStringList ids, QString port) { return SerialDeviceInfo{std::move(ids), std::move(port), {}}; }

// Records what the watcher raises, as "arrival <text>" / "removal <text>".
struct EventLog {
  QStringList events;
  void attach(UsbWatcher &usb) {
    QObject::connect(&usb, &UsbWatcher::usbArrived, [this](const QString &port) { events << "arrival " + port; });
    QObject::connect(&usb, &UsbWatcher::usbRemoved, [this](const QString &port) { events << "removal " + port; });
  }
};

// --- device-change records as the system lays them out -------------------------
QByteArray utf16z(const QString &s) {
  QByteArray b;
  for (const QChar c : s) {
    char le[2];
    qToLittleEndian<quint16>(c.unicode(), le);
    b.append(le, 2);
  }
  b.append(2, '\0');
  return b;
}

QByteArray header(quint32 size, quint32 type) {
  QByteArray h(12, '\0');
  qToLittleEndian<quint32>(size, h.data());
  qToLittleEndian<quint32>(type, h.data() + 4);
  return h;
}

QByteArray record(quint32 type, const QByteArray &body, qint64 declaredSize = -1) {
  const quint32 size = declaredSize >= 0 ? quint32(declaredSize) : quint32(12 + body.size());
  return header(size, type) + body;
}

QByteArray interfaceRecord(const QString &path, qint64 declaredSize = -1) {
  const QByteArray guid = QByteArray::fromHex("10bfdca5306511d2901f00c04fb951ed");
  return record(5, guid + utf16z(path), declaredSize);
}

QByteArray portRecord(const QString &name, qint64 declaredSize = -1) { return record(3, utf16z(name), declaredSize); }

QByteArray volumeRecord() {
  QByteArray body(6, '\0');  // unit mask, flags
  body[0] = 0x10;            // drive E:
  return record(2, body);
}

// --- bus folder --------------------------------------------------------------
// Plugs a device in the way the simulator does: written under a dot-name, then renamed.
void plug(const QString &dir, const QString &name, const QString &content) {
  const QString hidden = QDir(dir).filePath(QStringLiteral(".") + name + QStringLiteral(".tmp"));
  QFile f(hidden);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content.toUtf8());
  f.close();
#ifdef Q_OS_WIN
  // Windows' rename refuses to replace a file; this is its call that does.
  QVERIFY(::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(hidden).utf16()),
                        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(QDir(dir).filePath(name)).utf16()),
                        MOVEFILE_REPLACE_EXISTING));
#else
  // rename(2) replaces a file of the same name, as the simulator's writer does.
  QCOMPARE(std::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(QDir(dir).filePath(name)).constData()),
           0);
#endif
}

void writeFile(const QString &path, const QByteArray &content) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
}
}  // namespace

class TestDiscovery : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    setErrorPresenter([this](const QString &text) { reports << text; });
  }
  void init() { reports.clear(); }

  void listDifference_data();
  void listDifference();
  void listDifferenceMayReplaceItsInput();

  void listComPortsByHardwareId_data();
  void listComPortsByHardwareId();

  void usbIdentityForms();
  void usbIdentityFromUdevValues_data();
  void usbIdentityFromUdevValues();
  void usbIdOfDevicePath_data();
  void usbIdOfDevicePath();
  void instanceOfDevicePath();

  void busFolderLister();
  void busFolderListerWithoutFolder();
  void busFolderWatcher();
  void busFolderWatcherRepluggedFileAndVanishingFolder();
  void busFolderWithBoxSimulator();

  void deviceChangeRecords_data();
  void deviceChangeRecords();
  void deviceChangeFromWindowMessage();
  void unconnectedWatcherTellsNobody();
  void handlerExceptionGoesToErrorReport();

 private:
  QStringList reports;
};

// ---------------------------------------------------------------------------
void TestDiscovery::listDifference_data() {
  QTest::addColumn<QStringList>("newList");
  QTest::addColumn<QStringList>("oldList");
  QTest::addColumn<QStringList>("expected");

  QTest::newRow("first box into an empty list") << QStringList{"COM5"} << QStringList{} << QStringList{"COM5"};
  QTest::newRow("second box") << QStringList{"COM5", "COM7"} << QStringList{"COM5"} << QStringList{"COM7"};
  QTest::newRow("new entry in front, order kept")
      << QStringList{"COM9", "COM3", "COM5"} << QStringList{"COM5"} << QStringList{"COM9", "COM3"};
  QTest::newRow("nothing new") << QStringList{"COM5"} << QStringList{"COM5"} << QStringList{};
  QTest::newRow("entry gone") << QStringList{} << QStringList{"COM5"} << QStringList{};
  QTest::newRow("case does not matter") << QStringList{"com5", "COM6"} << QStringList{"COM5"} << QStringList{"COM6"};
  QTest::newRow("twice new, once old: once left")
      << QStringList{"COM5", "COM5"} << QStringList{"COM5"} << QStringList{"COM5"};
  QTest::newRow("twice new, twice old: none left")
      << QStringList{"COM5", "com5"} << QStringList{"COM5", "COM5"} << QStringList{};
  QTest::newRow("first equal entry is the one removed")
      << QStringList{"com5", "COM6", "COM5"} << QStringList{"Com5"} << QStringList{"COM6", "COM5"};
  QTest::newRow("old entries not in new are ignored")
      << QStringList{"/dev/ttyACM1"} << QStringList{"/dev/ttyACM0", "/dev/ttyS0"} << QStringList{"/dev/ttyACM1"};
}

void TestDiscovery::listDifference() {
  QFETCH(QStringList, newList);
  QFETCH(QStringList, oldList);
  QFETCH(QStringList, expected);
  QCOMPARE(::listDifference(newList, oldList), expected);
}

void TestDiscovery::listDifferenceMayReplaceItsInput() {
  QStringList list{"COM5", "COM7", "COM8"};
  list = ::listDifference(list, QStringList{"COM7"});
  QCOMPARE(list, (QStringList{"COM5", "COM8"}));
  QStringList old{"COM5"};
  old = ::listDifference(QStringList{"COM5", "COM6"}, old);
  QCOMPARE(old, QStringList{"COM6"});
}

// ---------------------------------------------------------------------------
void TestDiscovery::listComPortsByHardwareId_data() {
  QTest::addColumn<QList<SerialDeviceInfo>>("devices");
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<QStringList>("expected");

  const QString prefix = hardwareIdPrefix(BoxUsbId);
  const QStringList boxIds{BoxId, "USB\\VID_2C4E&PID_7D31"};
  const SerialDeviceInfo onboard = dev({}, "/dev/ttyS0");
  const SerialDeviceInfo ftdi = dev({"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"}, "/dev/ttyUSB0");

  QTest::newRow("nothing plugged in") << QList<SerialDeviceInfo>{} << prefix << QStringList{};
  QTest::newRow("only other serial devices") << QList<SerialDeviceInfo>{onboard, ftdi} << prefix << QStringList{};
  QTest::newRow("one box among others") << QList<SerialDeviceInfo>{onboard, dev(boxIds, "/dev/ttyACM0"), ftdi} << prefix
                                        << QStringList{"/dev/ttyACM0"};
  QTest::newRow("two boxes in system order, unsorted")
      << QList<SerialDeviceInfo>{dev(boxIds, "/dev/ttyACM1"), ftdi, dev(boxIds, "/dev/ttyACM0")} << prefix
      << QStringList{"/dev/ttyACM1", "/dev/ttyACM0"};
  QTest::newRow("duplicates kept") << QList<SerialDeviceInfo>{dev(boxIds, "COM5"), dev(boxIds, "COM5")} << prefix
                                   << QStringList{"COM5", "COM5"};
  QTest::newRow("id in lower case does not match")
      << QList<SerialDeviceInfo>{dev({"usb\\vid_2c4e&pid_7d31&rev_0100"}, "COM5")} << prefix << QStringList{};
  QTest::newRow("hex digits in lower case do not match")
      << QList<SerialDeviceInfo>{dev({"USB\\VID_2c4e&PID_7d31&REV_0100"}, "COM5")} << prefix << QStringList{};
  QTest::newRow("box only in the second id does not match")
      << QList<SerialDeviceInfo>{dev({"USB\\VID_0403&PID_6001", BoxId}, "COM5")} << prefix << QStringList{};
  QTest::newRow("id shorter than the prefix")
      << QList<SerialDeviceInfo>{dev({"USB\\VID_2C4E"}, "COM5")} << prefix << QStringList{};
  QTest::newRow("id equal to the prefix")
      << QList<SerialDeviceInfo>{dev({"USB\\VID_2C4E&PID_7D31"}, "COM5")} << prefix << QStringList{"COM5"};
  QTest::newRow("matching device without port name left out")
      << QList<SerialDeviceInfo>{dev(boxIds, ""), dev(boxIds, "COM6")} << prefix << QStringList{"COM6"};
  QTest::newRow("empty prefix matches all, also without id")
      << QList<SerialDeviceInfo>{onboard, dev(boxIds, "/dev/ttyACM0"), ftdi} << QString("")
      << QStringList{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB0"};
  QTest::newRow("null prefix matches all, also without id")
      << QList<SerialDeviceInfo>{dev({}, "COM1"), dev({""}, "COM2")} << QString() << QStringList{"COM1", "COM2"};
  QTest::newRow("other prefix") << QList<SerialDeviceInfo>{dev(boxIds, "COM5"), ftdi} << QString("USB\\VID_0403")
                                << QStringList{"/dev/ttyUSB0"};
}

void TestDiscovery::listComPortsByHardwareId() {
  QFETCH(QList<SerialDeviceInfo>, devices);
  QFETCH(QString, prefix);
  QFETCH(QStringList, expected);
  FakePorts ports(devices);
  QCOMPARE(::listComPortsByHardwareId(prefix, ports), expected);
}

// ---------------------------------------------------------------------------
void TestDiscovery::usbIdentityForms() {
  QCOMPARE(usbHardwareIds(0x2C4E, 0x7D31, 0x0100),
           (QStringList{"USB\\VID_2C4E&PID_7D31&REV_0100", "USB\\VID_2C4E&PID_7D31"}));
  QCOMPARE(usbHardwareIds(0x03eb, 0x2fe4, 0x0),
           (QStringList{"USB\\VID_03EB&PID_2FE4&REV_0000", "USB\\VID_03EB&PID_2FE4"}));
  QCOMPARE(usbDevicePath(0x2C4E, 0x7D31, "A1b2"),
           "\\\\?\\USB#VID_2C4E&PID_7D31#A1b2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  // A serial number must not break the path apart for whoever reads it.
  QCOMPARE(usbDevicePath(0x2C4E, 0x7D31, "a b#c\\d\xe9\n"),
           "\\\\?\\USB#VID_2C4E&PID_7D31#a_b_c_d__#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  QCOMPARE(usbDevicePath(0x2C4E, 0x7D31, ""), "\\\\?\\USB#VID_2C4E&PID_7D31#_#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  QCOMPARE(::usbIdOfDevicePath(usbDevicePath(0x2C4E, 0x7D31, "1-1.2"), Qt::CaseSensitive), BoxUsbId);
  QCOMPARE(hardwareIdPrefix(BoxUsbId), "USB\\VID_2C4E&PID_7D31");
  QCOMPARE(hardwareIdPrefix(BootloaderUsbId), "USB\\VID_03EB&PID_2FE4");
}

void TestDiscovery::usbIdentityFromUdevValues_data() {
  QTest::addColumn<QVariantMap>("properties");
  QTest::addColumn<QVariantMap>("attributes");
  QTest::addColumn<QString>("path");  // empty: no identity
  QTest::addColumn<QStringList>("hardwareIds");

  const QVariantMap none;
  const QVariantMap sysfs{{"idVendor", "2c4e"}, {"idProduct", "7d31"}, {"bcdDevice", "0100"}, {"serial", "ZV000123"}};
  QTest::newRow("sysfs only (no udev database)")
      << none << sysfs << usbDevicePath(0x2C4E, 0x7D31, "ZV000123") << usbHardwareIds(0x2C4E, 0x7D31, 0x0100);
  QTest::newRow("udev database only") << QVariantMap{{"ID_VENDOR_ID", "2c4e"},
                                                     {"ID_MODEL_ID", "7d31"},
                                                     {"ID_REVISION", "0100"},
                                                     {"ID_SERIAL_SHORT", "ZV1"}}
                                      << none << usbDevicePath(0x2C4E, 0x7D31, "ZV1")
                                      << usbHardwareIds(0x2C4E, 0x7D31, 0x0100);
  QTest::newRow("removal: only the uevent's PRODUCT")
      << QVariantMap{{"PRODUCT", "3eb/2fe4/0"}} << none << usbDevicePath(0x03EB, 0x2FE4, "1-1.2")
      << usbHardwareIds(0x03EB, 0x2FE4, 0);
  QTest::newRow("PRODUCT without revision")
      << QVariantMap{{"PRODUCT", "2c4e/7d31"}} << none << usbDevicePath(0x2C4E, 0x7D31, "1-1.2")
      << usbHardwareIds(0x2C4E, 0x7D31, 0);
  QTest::newRow("no serial: the bus path")
      << none << QVariantMap{{"idVendor", "2c4e"}, {"idProduct", "7d31"}, {"bcdDevice", "0100"}}
      << usbDevicePath(0x2C4E, 0x7D31, "1-1.2") << usbHardwareIds(0x2C4E, 0x7D31, 0x0100);
  QTest::newRow("garbage vendor in sysfs, database has it")
      << QVariantMap{{"ID_VENDOR_ID", "2c4e"}} << QVariantMap{{"idVendor", "zz"}, {"idProduct", "7d31"}}
      << usbDevicePath(0x2C4E, 0x7D31, "1-1.2") << usbHardwareIds(0x2C4E, 0x7D31, 0);
  QTest::newRow("no vendor anywhere") << QVariantMap{{"PRODUCT", "garbage"}} << QVariantMap{{"idProduct", "7d31"}}
                                      << QString() << QStringList{};
  QTest::newRow("vendor too long") << none << QVariantMap{{"idVendor", "12c4e"}, {"idProduct", "7d31"}} << QString()
                                   << QStringList{};
}

void TestDiscovery::usbIdentityFromUdevValues() {
  QFETCH(QVariantMap, properties);
  QFETCH(QVariantMap, attributes);
  QFETCH(QString, path);
  QFETCH(QStringList, hardwareIds);
  const auto id = usbIdentityFrom([&](const char *n) { return properties.value(n).toString(); },
                                  [&](const char *n) { return attributes.value(n).toString(); }, "1-1.2");
  if (path.isEmpty()) {
    QVERIFY(!id);
    return;
  }
  QVERIFY(id);
  QCOMPARE(usbDevicePath(id->vendor, id->product, id->instance), path);
  QCOMPARE(usbHardwareIds(id->vendor, id->product, id->revision), hardwareIds);
}

void TestDiscovery::usbIdOfDevicePath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("keysInCapitals");  // searched as the hot-plug rules do (else as the bus folder does)
  QTest::addColumn<int>("vendor");           // -1: none
  QTest::addColumn<int>("product");

  QTest::newRow("box") << BoxPath << true << 0x2C4E << 0x7D31;
  QTest::newRow("bootloader") << BootloaderPath << true << 0x03EB << 0x2FE4;
  QTest::newRow("mouse") << MousePath << true << 0x046D << 0xC077;
  QTest::newRow("lower-case digits") << "\\\\?\\USB#VID_2c4e&PID_7d31#x" << true << 0x2C4E << 0x7D31;
  QTest::newRow("mixed-case digits") << "USB#VID_2C4E&PID_7d3F#x" << true << 0x2C4E << 0x7D3F;
  QTest::newRow("keys in lower case: no device") << "\\\\?\\usb#vid_2c4e&pid_7d31#x#{...}" << true << -1 << 0;
  QTest::newRow("keys in lower case, any case") << "\\\\?\\usb#vid_2c4e&pid_7d31#x#{...}" << false << 0x2C4E << 0x7D31;
  QTest::newRow("keys in mixed case, any case") << "USB#Vid_03EB&pID_2FE4#x" << false << 0x03EB << 0x2FE4;
  QTest::newRow("only the vendor's key in capitals") << "USB#VID_2C4E&pid_7D31#x" << true << -1 << 0;
  QTest::newRow("non-hex among the four") << "USB#VID_2C4&PID_7D31" << true << -1 << 0;
  QTest::newRow("non-hex first") << "USB#VID_G2C4&PID_7D31" << true << -1 << 0;
  QTest::newRow("blank among the four") << "USB#VID_ 3EB&PID_2FE4" << false << -1 << 0;
  QTest::newRow("sign among the four") << "USB#VID_-3EB&PID_2FE4" << true << -1 << 0;
  QTest::newRow("only four are read") << "VID_2C4E5&PID_7D31" << true << 0x2C4E << 0x7D31;
  QTest::newRow("three at the end") << "USB#PID_2FE4&VID_3EB" << true << -1 << 0;
  QTest::newRow("nothing after the key") << "USB#PID_7D31&VID_" << true << -1 << 0;
  QTest::newRow("first occurrence counts") << "VID_zzzz VID_2C4E&PID_7D31" << true << -1 << 0;
  QTest::newRow("first occurrence in any case counts") << "vid_zzzz VID_2C4E&PID_7D31" << false << -1 << 0;
  QTest::newRow("zero written") << "VID_0000&PID_0000" << true << 0 << 0;
  QTest::newRow("largest") << "VID_ffff&PID_FFFF" << true << 0xFFFF << 0xFFFF;
  QTest::newRow("no product") << "USB#VID_2C4E#x" << false << -1 << 0;
  QTest::newRow("vendor and product without their keys") << "USB#2C4E&7D31#x" << false << -1 << 0;
  QTest::newRow("port name") << "/dev/pts/7" << false << -1 << 0;
  QTest::newRow("empty") << "" << true << -1 << 0;
}

void TestDiscovery::usbIdOfDevicePath() {
  QFETCH(QString, path);
  QFETCH(bool, keysInCapitals);
  QFETCH(int, vendor);
  QFETCH(int, product);
  const std::optional<UsbId> id = ::usbIdOfDevicePath(path, keysInCapitals ? Qt::CaseSensitive : Qt::CaseInsensitive);
  QCOMPARE(id.has_value(), vendor >= 0);
  if (id) QCOMPARE(*id, (UsbId{quint16(vendor), quint16(product)}));
}

void TestDiscovery::instanceOfDevicePath() {
  QCOMPARE(::instanceOfDevicePath(
               QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#SIM7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")),
           QStringLiteral("SIM7"));
  QCOMPARE(::instanceOfDevicePath(QStringLiteral("/dev/ttyACM0")), QString());
}

// ---------------------------------------------------------------------------
void TestDiscovery::busFolderLister() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  const QString dir = tmp.path();
  writeFile(dir + "/b-box", (Box2Path + "\n/dev/pts/12\n").toUtf8());
  writeFile(dir + "/a-box", (BoxPath + "\r\n/dev/pts/9\r\n").toUtf8());  // written on Windows
  writeFile(dir + "/c-mouse", MousePath.toUtf8());                       // no serial port
  writeFile(dir + "/d-bootloader", (BootloaderPath + "\n").toUtf8());
  writeFile(dir + "/e-lowercase", ("\\\\?\\usb#vid_2c4e&pid_7d31#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\nCOM10\n"));
  writeFile(dir + "/f-garbage", QByteArray("no path here\nCOM2\n"));
  writeFile(dir + "/g-empty", QByteArray());
  writeFile(dir + "/.h-half-written", (BoxPath + "\n/dev/pts/99\n").toUtf8());
  QVERIFY(QDir(dir).mkdir("i-folder"));

  auto ports = makeBusFolderPortEnumerator(dir);
  const QList<SerialDeviceInfo> devices = ports->serialDevices();
  QStringList names;
  QStringList instances;
  for (const auto &d : devices) {
    names << d.portName;
    instances << d.usbInstance;
  }
  QCOMPARE(names, (QStringList{"/dev/pts/9", "/dev/pts/12", "COM10", "COM2"}));
  QCOMPARE(instances, (QStringList{"SIM1", "SIM2", "x", ""}));
  QCOMPARE(devices[0].hardwareIds, (QStringList{"USB\\VID_2C4E&PID_7D31&REV_0000", "USB\\VID_2C4E&PID_7D31"}));
  QCOMPARE(devices[2].hardwareIds, devices[0].hardwareIds);  // a hardware id does not follow the path's letter case
  QCOMPARE(devices[3].hardwareIds, QStringList{});

  QStringList listed = ::listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports);
  QCOMPARE(listed, (QStringList{"/dev/pts/9", "/dev/pts/12", "COM10"}));
  listed = ::listComPortsByHardwareId("", *ports);
  QCOMPARE(listed, (QStringList{"/dev/pts/9", "/dev/pts/12", "COM10", "COM2"}));

  // Every port, sorted as text without regard to case.
  QCOMPARE(ports->allSerialPorts().value_or(QStringList{"cannot enumerate"}),
           (QStringList{"/dev/pts/12", "/dev/pts/9", "COM10", "COM2"}));

  // The lister asks afresh every time.
  QVERIFY(QFile::remove(dir + "/a-box"));
  listed = ::listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports);
  QCOMPARE(listed, (QStringList{"/dev/pts/12", "COM10"}));
}

void TestDiscovery::busFolderListerWithoutFolder() {
  QTemporaryDir tmp;
  auto ports = makeBusFolderPortEnumerator(tmp.path() + "/missing");
  QVERIFY(ports->serialDevices().isEmpty());
  QVERIFY(!ports->allSerialPorts().has_value());
  auto empty = makeBusFolderPortEnumerator(tmp.path());
  QCOMPARE(empty->allSerialPorts().value_or(QStringList{"cannot enumerate"}), QStringList{});
}

void TestDiscovery::busFolderWatcher() {
  QTemporaryDir tmp;
  const QString dir = tmp.path() + "/bus";  // made by the watcher
  QVERIFY(!QDir(dir).exists());
  UsbWatcher usb(makeBusFolderWatcherBackend(dir));
  QVERIFY(QDir(dir).exists());
  EventLog log;
  log.attach(usb);

  // A device with its port is told of once, by its device path: every notice costs
  // the program a frozen settle wait.
  plug(dir, "box1", BoxPath + "\n/dev/pts/7\n");
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, 20000);
  QCOMPARE(log.events, QStringList{"arrival " + BoxPath});

  // A half-written file under a dot-name is nobody's business, even when it stays.
  writeFile(dir + "/.box2.tmp", (Box2Path + "\n/dev/pts/8\n").toUtf8());
  plug(dir, "mouse", MousePath + "\n");
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
  QCOMPARE(log.events.last(), "arrival " + MousePath);

  QVERIFY(QFile::remove(dir + "/box1"));
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 20000);
  QCOMPARE(log.events.last(), "removal " + BoxPath);

  QVERIFY(QFile::remove(dir + "/.box2.tmp"));
  QVERIFY(QFile::remove(dir + "/mouse"));
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 4, 20000);
  QCOMPARE(log.events,
           (QStringList{"arrival " + BoxPath, "arrival " + MousePath, "removal " + BoxPath, "removal " + MousePath}));
  QVERIFY(reports.isEmpty());
}

void TestDiscovery::busFolderWatcherRepluggedFileAndVanishingFolder() {
  QTemporaryDir tmp;
  const QString dir = tmp.path();
  plug(dir, "box", BoxPath + "\n/dev/pts/7\n");  // plugged in before start-up: not reported
  plug(dir, "bootloader", BootloaderPath + "\n");
  UsbWatcher usb(makeBusFolderWatcherBackend(dir));
  EventLog log;
  log.attach(usb);

  // The same name renamed over with other contents: the old device left, a new one came.
  plug(dir, "box", Box2Path + "\n/dev/pts/8\n");
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
  QCOMPARE(log.events, (QStringList{"removal " + BoxPath, "arrival " + Box2Path}));

  // The same contents put in place anew, as a box pulled and plugged in again before
  // the watcher looked: it left and came, or the program keeps what it listed while
  // the box was out.
  log.events.clear();
  plug(dir, "box", Box2Path + "\n/dev/pts/8\n");
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
  QCOMPARE(log.events, (QStringList{"removal " + Box2Path, "arrival " + Box2Path}));

  // The whole bus folder removed: every device left (in file-name order).
  log.events.clear();
  QVERIFY(QDir(dir).removeRecursively());
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
  QCOMPARE(log.events, (QStringList{"removal " + BootloaderPath, "removal " + Box2Path}));
}

// The simulator writes the bus folder the watcher and the lister read: a box that is
// plugged in, sent into its bootloader, launched again and pulled out.
void TestDiscovery::busFolderWithBoxSimulator() {
#ifdef Q_OS_WIN
  QSKIP("the box simulator needs a pseudo-terminal, which Windows does not have");
#else
  QTemporaryDir tmp;
  const QString dir = tmp.path();
  UsbWatcher usb(makeBusFolderWatcherBackend(dir));
  EventLog log;
  log.attach(usb);
  auto ports = makeBusFolderPortEnumerator(dir);

  BoxSimOptions options;
  options.bootloaderDelayMs = 0;
  options.restartDelayMs = 0;
  BoxSimulator box(options);
  QString error;
  QVERIFY2(box.plugIn(dir, "SIM1", &error), qPrintable(error));
  const QString firstPort = box.portName();
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, 20000);
  QCOMPARE(log.events, QStringList{"arrival " + SimBus::boxDevicePath("SIM1")});
  QCOMPARE(::usbIdOfDevicePath(SimBus::boxDevicePath("SIM1"), Qt::CaseSensitive), BoxUsbId);
  QStringList listed = ::listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports);
  QCOMPARE(listed, QStringList{firstPort});

  // "*U": the box leaves and its bootloader arrives.
  const int fd = ::open(QFile::encodeName(firstPort).constData(), O_RDWR | O_NOCTTY);
  QVERIFY(fd >= 0);
  QCOMPARE(::write(fd, "*U", 2), ssize_t(2));
  ::close(fd);
  QVERIFY(box.waitForState(BoxSimulator::State::Bootloader, 20000));
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 20000);
  QCOMPARE(log.events.mid(1), (QStringList{"removal " + SimBus::boxDevicePath("SIM1"),
                                           "arrival " + SimBus::bootloaderDevicePath("SIM1")}));
  listed = ::listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports);
  QCOMPARE(listed, QStringList{});

  // Launched again, it comes back on a port of its own.
  box.launch();
  QVERIFY(box.waitForState(BoxSimulator::State::Serial, 20000));
  const QString secondPort = box.portName();
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 5, 20000);
  QCOMPARE(log.events.mid(3), (QStringList{"removal " + SimBus::bootloaderDevicePath("SIM1"),
                                           "arrival " + SimBus::boxDevicePath("SIM1")}));
  listed = ::listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports);
  QCOMPARE(listed, QStringList{secondPort});

  box.unplug();
  QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 6, 20000);
  QCOMPARE(log.events.mid(5), QStringList{"removal " + SimBus::boxDevicePath("SIM1")});
#endif
}

// ---------------------------------------------------------------------------
void TestDiscovery::deviceChangeRecords_data() {
  QTest::addColumn<qulonglong>("code");
  QTest::addColumn<QByteArray>("record");
  QTest::addColumn<QStringList>("expected");

  const qulonglong arrival = 0x8000, removal = 0x8004;
  QTest::newRow("interface arrival") << arrival << interfaceRecord(BoxPath) << QStringList{"arrival " + BoxPath};
  QTest::newRow("interface removal") << removal << interfaceRecord(BoxPath) << QStringList{"removal " + BoxPath};
  QTest::newRow("path passed on in its own letter case") << arrival << interfaceRecord("\\\\?\\usb#vid_2c4e&pid_7d31#x")
                                                         << QStringList{"arrival \\\\?\\usb#vid_2c4e&pid_7d31#x"};
  QTest::newRow("port arrival") << arrival << portRecord("COM5") << QStringList{"arrival COM5"};
  QTest::newRow("port removal") << removal << portRecord("COM5") << QStringList{"removal COM5"};
  QTest::newRow("non-ASCII name") << arrival << portRecord(QStringLiteral("Gerät"))
                                  << QStringList{QStringLiteral("arrival Gerät")};
  QTest::newRow("nodes changed 0x0007") << 0x0007ull << portRecord("COM5") << QStringList{};
  QTest::newRow("query remove 0x8001") << 0x8001ull << portRecord("COM5") << QStringList{};
  QTest::newRow("remove pending 0x8003") << 0x8003ull << interfaceRecord(BoxPath) << QStringList{};
  QTest::newRow("volume arrival") << arrival << volumeRecord() << QStringList{};
  QTest::newRow("handle record (type 6)") << arrival << record(6, QByteArray(40, 'x')) << QStringList{};
  QTest::newRow("no record") << arrival << QByteArray() << QStringList{};
  QTest::newRow("shorter than a header") << arrival << portRecord("COM5").left(10) << QStringList{};
  QTest::newRow("size field below the header") << arrival << portRecord("COM5", 8) << QStringList{};
  QTest::newRow("interface record without room for a name")
      << arrival << interfaceRecord(BoxPath).left(20) << QStringList{};
  // The record's own size ends the name when its zero is missing ...
  QTest::newRow("size field cuts the name") << arrival << portRecord("COM5", 16) << QStringList{"arrival CO"};
  // ... and so do the bytes actually there when the size field claims more.
  QTest::newRow("size field beyond the bytes")
      << removal << portRecord("COM5", 4096).left(18) << QStringList{"removal COM"};
}

void TestDiscovery::deviceChangeRecords() {
  QFETCH(qulonglong, code);
  QFETCH(QByteArray, record);
  QFETCH(QStringList, expected);
  auto backend = std::make_unique<DeviceChangeWatcherBackend>();
  DeviceChangeWatcherBackend *records = backend.get();
  UsbWatcher usb(std::move(backend));
  EventLog log;
  log.attach(usb);
  records->handleDeviceChange(quintptr(code), QByteArrayView(record));
  QCOMPARE(log.events, expected);
}

void TestDiscovery::deviceChangeFromWindowMessage() {
  auto backend = std::make_unique<DeviceChangeWatcherBackend>();
  DeviceChangeWatcherBackend *records = backend.get();
  UsbWatcher usb(std::move(backend));
  EventLog log;
  log.attach(usb);

  const QByteArray port = portRecord("COM5");
  records->handleDeviceChange(0x0007, static_cast<const void *>(nullptr));  // no record, none read
  records->handleDeviceChange(0x0007, static_cast<const void *>(port.constData()));
  records->handleDeviceChange(0x8000, static_cast<const void *>(nullptr));
  QCOMPARE(log.events, QStringList{});
  const QByteArray iface = interfaceRecord(BoxPath);
  records->handleDeviceChange(0x8000, static_cast<const void *>(iface.constData()));
  records->handleDeviceChange(0x8000, static_cast<const void *>(port.constData()));
  records->handleDeviceChange(0x8004, static_cast<const void *>(port.constData()));
  records->handleDeviceChange(0x8004, static_cast<const void *>(iface.constData()));
  QCOMPARE(log.events, (QStringList{"arrival " + BoxPath, "arrival COM5", "removal COM5", "removal " + BoxPath}));
}

void TestDiscovery::unconnectedWatcherTellsNobody() {
  auto backend = std::make_unique<DeviceChangeWatcherBackend>();
  DeviceChangeWatcherBackend *records = backend.get();
  UsbWatcher usb(std::move(backend));
  records->handleDeviceChange(0x8000, QByteArrayView(portRecord("COM4")));  // nobody listens yet
  QStringList removals;
  QObject receiver;
  connect(&usb, &UsbWatcher::usbRemoved, &receiver, [&](const QString &port) { removals << port; });
  records->handleDeviceChange(0x8000, QByteArrayView(portRecord("COM5")));
  records->handleDeviceChange(0x8004, QByteArrayView(portRecord("COM5")));
  QCOMPARE(removals, QStringList{"COM5"});
  disconnect(&usb, nullptr, &receiver, nullptr);
  records->handleDeviceChange(0x8004, QByteArrayView(portRecord("COM6")));
  QCOMPARE(removals, QStringList{"COM5"});
  QVERIFY(reports.isEmpty());

  UsbWatcher deaf(nullptr);  // no back end: a watcher that never fires
  QVERIFY(!deaf.backend());
}

void TestDiscovery::handlerExceptionGoesToErrorReport() {
  auto backend = std::make_unique<DeviceChangeWatcherBackend>();
  DeviceChangeWatcherBackend *records = backend.get();
  UsbWatcher usb(std::move(backend));
  QStringList seen;
  connect(&usb, &UsbWatcher::usbArrived, this, guarded([&](const QString &port) {
    seen << port;
    if (port == "COM5") throw ZvError("Port COM5 is broken");
  }));
  connect(&usb, &UsbWatcher::usbRemoved, this,
          guarded([](const QString &) { throw std::runtime_error("removal failed"); }));

  records->handleDeviceChange(0x8000, QByteArrayView(portRecord("COM5")));
  QCOMPARE(reports, QStringList{"Port COM5 is broken."});
  records->handleDeviceChange(0x8004, QByteArrayView(portRecord("COM5")));
  QCOMPARE(reports.size(), 2);
  QCOMPARE(reports.last(), "removal failed.");
  // The watcher is still usable.
  records->handleDeviceChange(0x8000, QByteArrayView(portRecord("COM6")));
  QCOMPARE(seen, (QStringList{"COM5", "COM6"}));
  QCOMPARE(reports.size(), 2);
  disconnect(&usb, nullptr, this, nullptr);
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
