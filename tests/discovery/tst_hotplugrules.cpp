// The hot-plug rules without any window: simulated boxes come and go in a bus folder,
// the rules hear of it and list the folder's ports. Ports show by the instance names
// of the boxes that hold them.
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>

#include "faketicksource.h"
#include "ticksource.h"
#include "hotplugrules.h"
#include "portenumerator.h"
#include "usbwatcher.h"
#include "usbwatcherbackend.h"
#include "boxsimulator.h"
#include "simbus.h"

class TestHotplugRules : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void events_data();
  void events();
  void boxPluggedIntoTheBusOpensItsPort();

 private:
  bool plugIn(const QString &instance);
  QString nameOf(const QString &port) const;
  void record(HotplugRules &rules);

  std::unique_ptr<QTemporaryDir> bus;
  std::map<QString, std::unique_ptr<BoxSimulator>> boxes;
  std::shared_ptr<FakeTickSource> ticks;
  QStringList seen;
};

void TestHotplugRules::init() {
  bus = std::make_unique<QTemporaryDir>();
  QVERIFY(bus->isValid());
  ticks = std::make_shared<FakeTickSource>();
  seen.clear();
}

void TestHotplugRules::cleanup() {
  boxes.clear();
  bus.reset();
}

bool TestHotplugRules::plugIn(const QString &instance) {
  auto box = std::make_unique<BoxSimulator>();
  QString why;
  if (!box->plugIn(bus->path(), instance, &why)) {
    qWarning("box simulator: %s", qPrintable(why));
    return false;
  }
  boxes[instance] = std::move(box);
  return true;
}

QString TestHotplugRules::nameOf(const QString &port) const {
  for (const auto &[instance, box] : boxes)
    if (box->portName() == port) return instance;
  return QStringLiteral("?") + port;
}

void TestHotplugRules::record(HotplugRules &rules) {
  connect(&rules, &HotplugRules::portsRefreshed, this, [this](const QStringList &ports) {
    QStringList names;
    for (const QString &port : ports) names << nameOf(port);
    seen << QStringLiteral("ports ") + names.join(u' ');
  });
  connect(&rules, &HotplugRules::portToOpen, this,
          [this](const QString &port) { seen << QStringLiteral("open ") + nameOf(port); });
  connect(&rules, &HotplugRules::openPortGone, this, [this] { seen << QStringLiteral("open port gone"); });
  connect(&rules, &HotplugRules::removalHandled, this, [this] { seen << QStringLiteral("removal handled"); });
  connect(&rules, &HotplugRules::bootloaderArrived, this, [this] { seen << QStringLiteral("bootloader arrived"); });
  connect(&rules, &HotplugRules::bootloaderLeft, this, [this] { seen << QStringLiteral("bootloader left"); });
}

void TestHotplugRules::events_data() {
  QTest::addColumn<bool>("byHardwareId");
  QTest::addColumn<QStringList>("pluggedBefore");
  QTest::addColumn<QString>("open");   // instance whose port is open; empty: none
  QTest::addColumn<QString>("event");  // "+X" plugs box X in (if it is not yet), "-X" pulls it
  QTest::addColumn<QString>("path");   // "box", "bootloader" or "" (the device path given)
  QTest::addColumn<QStringList>("signalsSeen");
  QTest::addColumn<int>("sleptMs");

  QTest::newRow("first box arrives") << true << QStringList{} << ""
                                     << "+A"
                                     << "box" << QStringList{"ports A", "open A"} << 1800;
  QTest::newRow("second box arrives") << true << QStringList{"A"} << "A"
                                      << "+B"
                                      << "box" << QStringList{"ports A B", "open B"} << 1800;
  // Only the box that went away loses its connection.
  QTest::newRow("other box leaves") << true << QStringList{"A", "B"} << "A"
                                    << "-B"
                                    << "box" << QStringList{"ports A", "removal handled"} << 800;
  QTest::newRow("open box leaves") << true << QStringList{"A", "B"} << "A"
                                   << "-A"
                                   << "box" << QStringList{"ports B", "open port gone", "removal handled"} << 800;
  QTest::newRow("box leaves, none open") << true << QStringList{"A"} << ""
                                         << "-A"
                                         << "box" << QStringList{"ports ", "removal handled"} << 800;
  // Pulled and plugged in again so quickly that its port never left the list: the
  // arrival finds nothing new, and with no port open it opens the box all the same.
  QTest::newRow("quick re-plug, none open") << true << QStringList{"A"} << ""
                                            << "+A"
                                            << "box" << QStringList{"ports A", "open A"} << 1800;
  QTest::newRow("bootloader arrives") << true << QStringList{"A"} << "A"
                                      << "+"
                                      << "bootloader" << QStringList{"bootloader arrived"} << 1800;
  QTest::newRow("bootloader leaves") << true << QStringList{"A"} << "A"
                                     << "-"
                                     << "bootloader" << QStringList{"bootloader left"} << 800;
  // An event without a device path is not waited for.
  QTest::newRow("no path on arrival") << true << QStringList{"A"} << "A"
                                      << "+"
                                      << "" << QStringList{} << 0;
  QTest::newRow("no path on removal") << true << QStringList{"A"} << "A"
                                      << "-"
                                      << "" << QStringList{} << 0;
  QTest::newRow("every port, open box leaves")
      << false << QStringList{"A", "B"} << "B"
      << "-B"
      << "box" << QStringList{"ports A", "open port gone", "removal handled"} << 800;
  QTest::newRow("every port, box arrives") << false << QStringList{"A"} << ""
                                           << "+B"
                                           << "box" << QStringList{"ports A B", "open A"} << 1800;
}

void TestHotplugRules::events() {
  QFETCH(bool, byHardwareId);
  QFETCH(QStringList, pluggedBefore);
  QFETCH(QString, open);
  QFETCH(QString, event);
  QFETCH(QString, path);
  QFETCH(QStringList, signalsSeen);
  QFETCH(int, sleptMs);

  for (const QString &instance : pluggedBefore) QVERIFY(plugIn(instance));
  const QString openPort = open.isEmpty() ? QString() : boxes.at(open)->portName();
  HotplugRules rules(makeBusFolderPortEnumerator(bus->path()), nullptr, ticks, byHardwareId,
                     [openPort] { return openPort; });
  rules.startPorts();
  record(rules);

  const bool arrival = event.startsWith(u'+');
  const QString instance = event.mid(1);
  if (!instance.isEmpty()) {
    if (!arrival)
      boxes.at(instance)->unplug();
    else if (!boxes.count(instance))
      QVERIFY(plugIn(instance));
  }
  const QString device = path == u"box"          ? SimBus::boxDevicePath(instance)
                         : path == u"bootloader" ? SimBus::bootloaderDevicePath(QStringLiteral("A"))
                                                 : QString();
  const quint64 sleptBefore = ticks->totalSlept();
  if (arrival)
    rules.onDevicePlugged(device);
  else
    rules.onDeviceUnplugged(device);
  QCOMPARE(seen, signalsSeen);
  QCOMPARE(ticks->totalSlept() - sleptBefore, quint64(sleptMs));
}

void TestHotplugRules::boxPluggedIntoTheBusOpensItsPort() {
  // The watcher of the bus folder hands the arrival to the rules by itself.
  HotplugRules rules(makeBusFolderPortEnumerator(bus->path()), makeBusFolderWatcherBackend(bus->path()), ticks, true,
                     [] { return QString(); });
  QCOMPARE(rules.startPorts(), QStringList());
  record(rules);
  QVERIFY(plugIn(QStringLiteral("A")));
  QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{"ports A", "open A"}), 30000);
  QCOMPARE(rules.ports(), QStringList{boxes.at(QStringLiteral("A"))->portName()});
}

QTEST_GUILESS_MAIN(TestHotplugRules)
#include "tst_hotplugrules.moc"
