// The core every front end stands on, without a window: the box services on a bus
// folder with simulated boxes on pseudo-terminals, and a real settings file.

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "boxservices.h"
#include "comport.h"
#include "devicesources.h"
#include "settingsstore.h"
#include "boxsimulator.h"
#include "simbus.h"
#include "testsupport.h"

namespace {
constexpr int kBound = 20000;
}  // namespace

Q_DECLARE_METATYPE(OpenOutcome::Kind)
Q_DECLARE_METATYPE(PortOpenError::Cause)

class TestBoxServices : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> root;
  QString bus;
  Platform platform;
  std::unique_ptr<SettingsStore> settings;

  std::unique_ptr<BoxServices> makeServices() { return std::make_unique<BoxServices>(platform, *settings); }

 private slots:
  void init() {
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    bus = root->filePath(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
    platform = Platform();
    platform.documentsDir = root->filePath(QStringLiteral("documents"));
    platform.configFile = root->filePath(QStringLiteral("Config.ini"));
    useBusFolder(platform, bus);
    settings = std::make_unique<SettingsStore>(platform.configFile);
  }
  void cleanup() {
    settings.reset();
    root.reset();
  }

  // Opening a port says how it ended, with the typed cause of a port that did not
  // open; the session's state says the same.
  void openSaysHowItEnded_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<OpenOutcome::Kind>("kind");
    QTest::addColumn<PortOpenError::Cause>("cause");
    QTest::newRow("good box") << "" << OpenOutcome::Kind::Usable << PortOpenError::Other;
    QTest::newRow("no identification") << "noIdentification" << OpenOutcome::Kind::Usable << PortOpenError::Other;
    QTest::newRow("unreadable version") << "nonHexVersion" << OpenOutcome::Kind::Unusable << PortOpenError::Other;
    QTest::newRow("a device that echoes") << "echo" << OpenOutcome::Kind::Unusable << PortOpenError::Other;
    QTest::newRow("no answer") << "silent" << OpenOutcome::Kind::NoAnswer << PortOpenError::Other;
    QTest::newRow("port held by another program") << "busy" << OpenOutcome::Kind::OpenFailed << PortOpenError::Busy;
    QTest::newRow("no such port") << "missing" << OpenOutcome::Kind::OpenFailed << PortOpenError::NotFound;
    QTest::newRow("no port named") << "none" << OpenOutcome::Kind::NoPort << PortOpenError::Other;
  }
  void openSaysHowItEnded() {
    QFETCH(QString, fault);
    QFETCH(OpenOutcome::Kind, kind);
    QFETCH(PortOpenError::Cause, cause);
    BoxSimOptions options;
    options.noIdentification = fault == u"noIdentification";
    options.nonHexVersion = fault == u"nonHexVersion";
    options.echo = fault == u"echo";
    options.silent = fault == u"silent";
    BoxSimulator box(options);
    QVERIFY(box.plugIn(bus));
    QString port = box.portName();
    if (fault == u"missing") port = QStringLiteral("/dev/zuvanto-no-such-port");
    if (fault == u"none") port.clear();
    ComPort holder;
    if (fault == u"busy") {
      holder.setPortName(port);
      holder.open();
      QVERIFY(holder.connected());
    }

    auto services = makeServices();
    const OpenOutcome outcome = services->open(port);
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.cause, cause);
    QCOMPARE(services->session().state().usable, kind == OpenOutcome::Kind::Usable);
    QCOMPARE(services->session().connected(), kind == OpenOutcome::Kind::Usable || kind == OpenOutcome::Kind::Unusable);
  }

  // The bus as the services list it: the boxes' ports, and a box waiting in its
  // bootloader once it left for it.
  void listsTheBoxesAndTheBootloaders() {
    BoxSimulator first;
    BoxSimulator second;
    QVERIFY(first.plugIn(bus, QStringLiteral("SIM1")));
    QVERIFY(second.plugIn(bus, QStringLiteral("SIM2")));
    auto services = makeServices();
    QStringList ports = services->boxPorts();
    ports.sort();
    QStringList expected{first.portName(), second.portName()};
    expected.sort();
    QCOMPARE(ports, expected);
    QCOMPARE(services->bootloaderDevicePaths(), QStringList());

    QCOMPARE(services->open(second.portName()).kind, OpenOutcome::Kind::Usable);
    services->session().sendBootloader();
    QVERIFY(second.waitForState(BoxSimulator::State::Bootloader, kBound));
    QTRY_VERIFY_WITH_TIMEOUT(!services->bootloaderDevicePaths().isEmpty(), kBound);
    QCOMPARE(services->bootloaderDevicePaths(), QStringList{SimBus::bootloaderDevicePath(QStringLiteral("SIM2"))});
    QCOMPARE(services->boxPorts(), QStringList{first.portName()});
  }

  // Through the hot-plug rules the services see a box arrive in its bootloader and
  // leave it; once told to, they open the box that comes back, as zuvanto-ctl waits
  // for the box after a firmware update.
  void followsTheBootloaderAndOpensTheBoxThatComesBack() {
    BoxSimulator box;
    QVERIFY(box.plugIn(bus));
    auto services = makeServices();
    services->openArrivingBoxes();
    QSignalSpy waiting(services.get(), &BoxServices::bootloaderWaitingChanged);
    QVERIFY(!services->bootloaderWaiting());
    QCOMPARE(services->open(box.portName()).kind, OpenOutcome::Kind::Usable);

    services->session().sendBootloader();
    QTRY_VERIFY_WITH_TIMEOUT(!waiting.isEmpty() && waiting.last().at(0).toBool(), kBound);
    QVERIFY(services->bootloaderWaiting());
    QTRY_VERIFY_WITH_TIMEOUT(!services->session().connected(), kBound);  // its port went with it

    BoxSimOptions updated = box.options();
    updated.versionDigits = "0108";
    box.setOptions(updated);
    box.launch("0108");
    QTRY_VERIFY_WITH_TIMEOUT(services->session().state().usable, kBound);
    QCOMPARE(services->session().state().portName, box.portName());
    QCOMPARE(services->session().state().versionMinor, quint8(8));
    QTRY_VERIFY_WITH_TIMEOUT(!waiting.last().at(0).toBool(), kBound);
    QVERIFY(!services->bootloaderWaiting());
  }
};

QTEST_GUILESS_MAIN(TestBoxServices)
#include "tst_boxservices.moc"
