// Plugging and pulling boxes end to end: the real windows (offscreen), the real
// bus-folder watcher on a temporary folder, simulated boxes on pseudo-terminals and
// the real serial port layer. What the handlers did is read back from the windows,
// from the bytes each simulated box received, and from a log of notifications, list
// changes and port opens/closes stamped with the tick counter.
//
// The tick counter is a fake that moves only when it is slept on, so the waits of
// 1800 ms and 800 ms cost no real time and are still measured exactly; the replies
// of the handshake are read with the port's real time-outs.

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <algorithm>

#include <map>
#include <optional>

#include "errorreport.h"
#include "mainwindow.h"
#include "programundertest.h"
#include "comport.h"
#include "faketicksource.h"
#include "ticksource.h"
#include "hotplugrules.h"
#include "portlister.h"
#include "usbidentity.h"
#include "portenumerator.h"
#include "usbwatcher.h"
#include "usbwatcherbackend.h"
#include "firmwareparts.h"
#include "boxsimulator.h"
#include "simbus.h"
#include "mainwindowparts.h"
#include "testplatform.h"
#include "testsupport.h"

namespace {

constexpr int kBound = 20000;  // only turns a hang into a failure
constexpr quint32 ArrivalWait = 1800;
constexpr quint32 RemovalWait = 800;

const QByteArray kHandshakeBytes = QByteArray("*D") + "*V" + "*c?" + "*E?";

// A device path as the system writes it; vidPid is e.g. "VID_046D&PID_C077".
QString devicePath(const QString &vidPid, const QString &instance) {
  return QStringLiteral("\\\\?\\USB#") + vidPid + u'#' + instance + u'#' + QLatin1String(SimBus::kInterfaceGuid);
}

QComboBox *portList() { return part<QComboBox>("portList"); }

QStringList listEntries() {
  QStringList entries;
  for (int i = 0; i < portList()->count(); ++i) entries << portList()->itemText(i);
  return entries;
}

QString versionLabel() { return part<QLabel>("firmwareLabel")->text(); }
// A status too long for its label ends in "…" there; its tool tip holds all of it.
QString wholeStatus() {
  const auto *label = part<QLabel>("firmwareLabel");
  return label->toolTip().isEmpty() ? label->text() : label->toolTip();
}

// True when another program could open the port now: the program holds no lock on it.
bool portIsFree(const QString &name) {
  ComPort probe;
  probe.setPortName(name);
  try {
    probe.open();
  } catch (const std::exception &) {
    return false;
  }
  const bool opened = probe.connected();
  probe.close();
  return opened;
}

// The process that holds the port (Qt SerialPort marks an open port with a lock file
// "LCK..pts_7" naming its holder), or 0 when nobody does.
qint64 portHolder(const QString &port) {
  QString name = port;
  if (name.startsWith(QLatin1String("/dev/"))) name.remove(0, 5);
  name = QStringLiteral("LCK..") + name.replace(u'/', u'_');
  for (const QString &folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/tmp"),
                                QStringLiteral("/var/tmp"), QDir::tempPath()}) {
    QFile lock(QDir(folder).filePath(name));
    if (lock.open(QIODevice::ReadOnly)) return lock.readLine().trimmed().toLongLong();
  }
  return 0;
}

// A machine where only the list of every serial port can be read (the port map of
// older systems): no hardware ids at all, the names sorted as that listing sorts them.
// The ports are some that belong to no box plus those of the boxes on the bus.
class EveryPortOfTheMachine final : public PortEnumerator {
 public:
  EveryPortOfTheMachine(QStringList others, const QString &busDir)
      : m_others(std::move(others)), m_bus(makeBusFolderPortEnumerator(busDir)) {}
  bool broken = false;  // the port map cannot be read

  QList<SerialDeviceInfo> serialDevices() override { return {}; }
  std::optional<QStringList> allSerialPorts() override {
    if (broken) return std::nullopt;
    QStringList names = m_others + m_bus->allSerialPorts().value_or(QStringList());
    sortPortNames(names);
    return names;
  }

 private:
  QStringList m_others;
  std::shared_ptr<PortEnumerator> m_bus;
};

}  // namespace

class TestHotplug : public QObject {
  Q_OBJECT

  struct Entry {
    QString what;  // "arrival <text>", "removal <text>", "list", "open <port>", "closed"
    quint32 tick;
  };

  std::unique_ptr<TestPlatform> env;
  QString bus;
  std::shared_ptr<FakeTickSource> ticks;
  std::map<QString, std::unique_ptr<BoxSimulator>> boxes;  // by USB instance name
  std::unique_ptr<QObject> observer;                       // holds the log's connections
  QList<Entry> log;
  int handled = 0;  // notifications the watcher has delivered and the handlers finished
  QStringList reports;

  void note(const QString &what) { log.append({what, ticks->now()}); }

  // The first log entry at or after `from` that starts with `prefix`, or -1.
  int find(const QString &prefix, int from = 0) const {
    for (int i = std::max(from, 0); i < log.size(); ++i)
      if (log[i].what.startsWith(prefix)) return i;
    return -1;
  }

  // The watcher's notifications logged from entry `from` on.
  QStringList notificationsSince(int from) const {
    QStringList notes;
    for (int i = std::max(from, 0); i < log.size(); ++i)
      if (log[i].what.startsWith(QLatin1String("arrival ")) || log[i].what.startsWith(QLatin1String("removal ")))
        notes << log[i].what;
    return notes;
  }

  QString logText() const {
    QStringList lines;
    for (const Entry &e : log) lines << e.what;
    return lines.join(QStringLiteral(" | "));
  }

  // After the notification `event`, `effect` comes, and only after at least `wait` ms
  // of the tick counter.
  void verifyWaitBefore(const QString &event, const QString &effect, quint32 wait) {
    const int at = find(event);
    QVERIFY2(at >= 0, qPrintable(event + QStringLiteral(" missing: ") + logText()));
    const int then = find(effect, at + 1);
    QVERIFY2(then > at,
             qPrintable(effect + QStringLiteral(" missing after ") + event + QStringLiteral(": ") + logText()));
    QCOMPARE_GE(quint32(log[then].tick - log[at].tick), wait);
  }

  // Nothing of `prefix` happened from log entry `from` on.
  void verifyNothingSince(int from, const QString &prefix) {
    const int at = find(prefix, from);
    QVERIFY2(at < 0, qPrintable(QStringLiteral("unexpected ") + prefix + QStringLiteral(": ") + logText()));
  }

  void useBusFolder() {
    env->platform.ports = makeBusFolderPortEnumerator(bus);
    const QString dir = bus;
    env->platform.makeUsbBackend = [dir] { return makeBusFolderWatcherBackend(dir); };
  }

  // The program's windows, with the watcher's handlers and the port list observed.
  void createWindows() {
    createProgramWindows(env->platform);
    observer = std::make_unique<QObject>();
    QAbstractItemModel *model = portList()->model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      connect(model, signal, observer.get(), [this] { note(QStringLiteral("list")); });
    connect(model, &QAbstractItemModel::modelReset, observer.get(), [this] { note(QStringLiteral("list")); });
    connect(&session().port(), &ComPort::connectedChanged, observer.get(), [this](bool open) {
      note(open ? QStringLiteral("open ") + session().port().portName() : QStringLiteral("closed"));
    });
    // Each notification is noted before the hot-plug rules handle it and counted once
    // they have: the rules' own connection is made again between the two.
    UsbWatcher *usb = program().hotplug().watcher();
    QVERIFY(usb);
    HotplugRules *rules = &program().hotplug();
    QVERIFY(disconnect(usb, nullptr, rules, nullptr));
    const auto follow = [&](auto signal, const QString &what, void (HotplugRules::*handle)(const QString &)) {
      connect(usb, signal, observer.get(), [this, what](const QString &text) { note(what + text); });
      connect(usb, signal, rules, guarded([rules, handle](const QString &text) { (rules->*handle)(text); }));
      connect(usb, signal, observer.get(), [this] { ++handled; });
    };
    follow(&UsbWatcher::usbArrived, QStringLiteral("arrival "), &HotplugRules::onDevicePlugged);
    follow(&UsbWatcher::usbRemoved, QStringLiteral("removal "), &HotplugRules::onDeviceUnplugged);
  }

  // A notification handed to the rules directly, guarded as their connection to the watcher is.
  void notify(UsbChange change, const QString &text) {
    const bool arrival = change == UsbChange::Arrival;
    note((arrival ? QStringLiteral("arrival ") : QStringLiteral("removal ")) + text);
    runGuarded([&] {
      if (arrival)
        program().hotplug().onDevicePlugged(text);
      else
        program().hotplug().onDeviceUnplugged(text);
    });
  }

  // Waits until the watcher has delivered `more` further notifications.
  void waitForNotifications(int more) {
    const int wanted = handled + more;
    QTRY_VERIFY_WITH_TIMEOUT(handled >= wanted, kBound);
    QCOMPARE(handled, wanted);
  }

  BoxSimulator *box(const QString &instance) { return boxes.at(instance).get(); }

  // Plugs a simulated box into the bus and waits until its notification was handled.
  void plugBox(const QString &instance) {
    auto &b = boxes[instance];
    b = std::make_unique<BoxSimulator>();
    QString error;
    const int before = handled;
    QVERIFY2(b->plugIn(bus, instance, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(handled >= before + 1, kBound);
    QCOMPARE(handled, before + 1);
  }

  // A simulated box running on its pseudo-terminal but not on the bus.
  BoxSimulator *unpluggedBox(const QString &instance) {
    auto &b = boxes[instance];
    b = std::make_unique<BoxSimulator>();
    QString error;
    if (!b->start(&error)) qFatal("box simulator: %s", qPrintable(error));
    return b.get();
  }

  // A device file on the bus, as another USB device would put it there.
  void putOnBus(const QString &fileName, const QString &path, const QString &port = QString()) {
    QByteArray content = path.toUtf8() + '\n';
    if (!port.isEmpty()) content += port.toUtf8() + '\n';
    QString error;
    QVERIFY2(SimBus::writeFileAtomically(QDir(bus).filePath(fileName), content, &error), qPrintable(error));
  }

  // The first box, plugged in through the watcher and connected.
  void connectFirstBox() {
    plugBox(QStringLiteral("SIM1"));
    if (QTest::currentTestFailed()) return;
    QVERIFY2(session().port().connected(), qPrintable(logText()));
    QCOMPARE(session().port().portName(), box(QStringLiteral("SIM1"))->portName());
  }

  // Two boxes plugged in one after the other; the second one is connected.
  void connectTwoBoxes() {
    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    plugBox(QStringLiteral("SIM2"));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(session().port().portName(), box(QStringLiteral("SIM2"))->portName());
    QVERIFY(session().port().connected());
  }

  // The state once a box is connected and identified.
  void verifyConnectedTo(BoxSimulator *b) {
    QVERIFY(session().port().connected());
    QCOMPARE(session().port().portName(), b->portName());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(session().state().versionMajor, qint16(1));
    QVERIFY(configurationPageShown());
    QVERIFY(part<QToolButton>("remoteButton")->isEnabled());
    QVERIFY(!session().handshaking());
  }

 private slots:
  void initTestCase() {
    setErrorPresenter([this](const QString &text) { reports.append(text); });
  }

  void init() {
    env = std::make_unique<TestPlatform>();
    // The automatic update check of the start-up timer stays off the network.
    env->platform.networkDisconnected = [] { return true; };
    // The window's texts are compared in English (the program starts in German).
    env->writeConfig("[Application]\nLanguage=en\n");
    bus = env->path(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
    ticks = std::make_shared<FakeTickSource>();
    env->platform.ticks = ticks;
    useBusFolder();
    log.clear();
    handled = 0;
    reports.clear();
  }

  void cleanup() {
    observer.reset();
    destroyProgramWindows();
    boxes.clear();
    env.reset();
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QStringLiteral(" | "))));
  }

  // --- arrival ----------------------------------------------------------------------------

  void firstBoxConnectsAfterTheWait() {
    createWindows();
    QCOMPARE(portList()->count(), 0);
    QVERIFY(!session().port().connected());

    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    const QString path = SimBus::boxDevicePath(QStringLiteral("SIM1"));

    QCOMPARE(listEntries(), QStringList{first->portName()});
    QCOMPARE(portList()->currentIndex(), 0);
    QCOMPARE(portList()->currentText(), first->portName());
    verifyConnectedTo(first);
    QVERIFY(first->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(first->received(), kHandshakeBytes);

    // The list was read only after the wait, and the port opened after that.
    verifyWaitBefore(QStringLiteral("arrival ") + path, QStringLiteral("list"), ArrivalWait);
    verifyWaitBefore(QStringLiteral("arrival ") + path, QStringLiteral("open ") + first->portName(), ArrivalWait);
    // The box is told of once: a second notification (for its port) would freeze the
    // window for another wait after the connection was made.
    QCOMPARE(notificationsSince(0), QStringList{QStringLiteral("arrival ") + path});
  }

  void secondBoxTakesOver() {
    createWindows();
    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    first->waitForReceived(kHandshakeBytes.size(), kBound);
    first->clearReceived();
    const int from = log.size();

    plugBox(QStringLiteral("SIM2"));
    if (QTest::currentTestFailed()) return;
    BoxSimulator *second = box(QStringLiteral("SIM2"));

    QCOMPARE(listEntries(), (QStringList{first->portName(), second->portName()}));
    QCOMPARE(portList()->currentIndex(), 1);
    verifyConnectedTo(second);
    QVERIFY(second->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(second->received(), kHandshakeBytes);
    // The first port was closed before the second was opened, and is free again.
    const int closed = find(QStringLiteral("closed"), from);
    QVERIFY2(closed >= from && find(QStringLiteral("open ") + second->portName(), closed) > closed,
             qPrintable(logText()));
    QVERIFY(portIsFree(first->portName()));
    QVERIFY(!portIsFree(second->portName()));
    QCOMPARE(first->received(), QByteArray());
    verifyWaitBefore(QStringLiteral("arrival ") + SimBus::boxDevicePath(QStringLiteral("SIM2")),
                     QStringLiteral("closed"), ArrivalWait);
  }

  // The system may report a box again (its interface and its port, or twice): the list
  // is rebuilt, nothing is selected, and the open connection is left alone.
  void repeatedNotificationKeepsTheConnection() {
    createWindows();
    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    first->waitForReceived(kHandshakeBytes.size(), kBound);
    first->clearReceived();
    const QString path = SimBus::boxDevicePath(QStringLiteral("SIM1"));
    const int from = log.size();

    notify(UsbChange::Arrival, path);

    // The list shows the port that stays open.
    QCOMPARE(listEntries(), QStringList{first->portName()});
    QCOMPARE(portList()->currentIndex(), 0);
    verifyConnectedTo(first);
    verifyNothingSince(from, QStringLiteral("closed"));
    verifyNothingSince(from, QStringLiteral("open"));
    QVERIFY2(find(QStringLiteral("list"), from) > from, qPrintable(logText()));
    QCOMPARE_GE(quint32(log[find(QStringLiteral("list"), from)].tick - log[from].tick), ArrivalWait);
    // No second handshake: the box was not asked anything.
    QTest::qWait(100);
    QCOMPARE(first->received(), QByteArray());
  }

  // Other devices on the bus, and the box's own paths written in other ways. A device
  // that is not recognised costs the wait of its notification and nothing else.
  void otherDeviceArrives_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withPort");
    QTest::addColumn<bool>("recognisedAsBox");
    QTest::addColumn<bool>("bootloaderReady");
    QTest::newRow("mouse") << devicePath(QStringLiteral("VID_046D&PID_C077"), QStringLiteral("6&1c&0&2")) << false
                           << false << false;
    QTest::newRow("memory stick") << devicePath(QStringLiteral("VID_0781&PID_5567"), QStringLiteral("4C530001"))
                                  << false << false << false;
    // A serial adapter of another maker brings a port the box listing does not take.
    QTest::newRow("serial adapter of another maker, with its port")
        << devicePath(QStringLiteral("VID_0403&PID_6001"), QStringLiteral("A50285BI")) << true << false << false;
    QTest::newRow("the box's path in lower case")
        << QStringLiteral("\\\\?\\usb#vid_2c4e&pid_7d31#sim9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}") << true << false
        << false;
    QTest::newRow("the box's vendor product without their keys")
        << devicePath(QStringLiteral("2C4E&7D31"), QStringLiteral("SIM9")) << true << false << false;
    QTest::newRow("the box's numbers in lower-case digits")
        << devicePath(QStringLiteral("VID_2c4e&PID_7d31"), QStringLiteral("SIM9")) << true << true << false;
    QTest::newRow("bootloader") << SimBus::bootloaderDevicePath(QStringLiteral("SIM9")) << false << false << true;
    QTest::newRow("bootloader in lower-case digits")
        << devicePath(QStringLiteral("VID_03eb&PID_2fe4"), QStringLiteral("SIM9")) << false << false << true;
    QTest::newRow("bootloader's numbers with the keys in lower case")
        << devicePath(QStringLiteral("vid_03EB&pid_2FE4"), QStringLiteral("SIM9")) << false << false << false;
  }
  void otherDeviceArrives() {
    QFETCH(QString, path);
    QFETCH(bool, withPort);
    QFETCH(bool, recognisedAsBox);
    QFETCH(bool, bootloaderReady);

    createWindows();
    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    BoxSimulator *other = unpluggedBox(QStringLiteral("SIM9"));
    first->waitForReceived(kHandshakeBytes.size(), kBound);
    first->clearReceived();
    QVERIFY(!flashProcedure()->bootloaderReady());
    const int from = log.size();
    const quint32 start = ticks->now();

    // "X" sorts after the first box's file, so a listed port comes second.
    putOnBus(QStringLiteral("X.dev"), path, withPort ? other->portName() : QString());
    waitForNotifications(1);
    const QString note = QStringLiteral("arrival ") + path;
    QCOMPARE(notificationsSince(from), QStringList{note});

    QCOMPARE(flashProcedure()->bootloaderReady(), bootloaderReady);
    if (recognisedAsBox) {
      QCOMPARE(listEntries(), (QStringList{first->portName(), other->portName()}));
      QCOMPARE(portList()->currentIndex(), 1);
      verifyConnectedTo(other);
      QVERIFY(other->waitForReceived(kHandshakeBytes.size(), kBound));
      QCOMPARE(other->received(), kHandshakeBytes);
      verifyWaitBefore(note, QStringLiteral("list"), ArrivalWait);
    } else {
      QCOMPARE(listEntries(), QStringList{first->portName()});
      QCOMPARE(portList()->currentIndex(), 0);
      verifyConnectedTo(first);
      for (const QString &effect : {QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("closed")})
        verifyNothingSince(from, effect);
      QCOMPARE_GE(quint32(ticks->now() - start), ArrivalWait);
      QTest::qWait(100);
      QCOMPARE(other->received(), QByteArray());
      QCOMPARE(first->received(), QByteArray());
    }
  }

  // Notifications without text (as the system's records can give) are dropped at once.
  void emptyNotificationCostsNothing() {
    createWindows();
    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    const quint32 before = ticks->now();
    const int from = log.size();
    runGuarded([] {
      program().hotplug().onDevicePlugged(QString());
      program().hotplug().onDeviceUnplugged(QString());
    });
    QCOMPARE(ticks->now(), before);
    QCOMPARE(log.size(), from);  // no list change, no open or close
    QCOMPARE(portList()->currentIndex(), 0);
    verifyConnectedTo(box(QStringLiteral("SIM1")));
  }

  // --- the bootloader ------------------------------------------------------------------

  // A box told to start its bootloader leaves the bus and comes back as the bootloader;
  // started again, it returns as a box and is connected and identified anew.
  void bootloaderComesAndGoes() {
    createWindows();
    connectTwoBoxes();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    BoxSimulator *second = box(QStringLiteral("SIM2"));
    const QString bootloaderPath = SimBus::bootloaderDevicePath(QStringLiteral("SIM2"));
    QVERIFY(!flashProcedure()->bootloaderReady());
    const int from = log.size();

    session().write("*U");
    QTRY_VERIFY_WITH_TIMEOUT(flashProcedure()->bootloaderReady(), kBound);
    // The box's device goes and the bootloader's comes.
    QTRY_VERIFY_WITH_TIMEOUT(handled >= 2 + 2, kBound);
    QCOMPARE(handled, 2 + 2);

    QVERIFY(!session().port().connected());
    QCOMPARE(versionLabel(), QStringLiteral("not connected"));
    QVERIFY(startPageShown());
    QCOMPARE(listEntries(), QStringList{first->portName()});
    QCOMPARE(portList()->currentIndex(), -1);
    // The bootloader's arrival left the list alone.
    const int bootloaderNote = find(QStringLiteral("arrival ") + bootloaderPath, from);
    QVERIFY2(bootloaderNote > from, qPrintable(logText()));
    verifyNothingSince(bootloaderNote, QStringLiteral("list"));
    verifyNothingSince(bootloaderNote, QStringLiteral("open"));

    // The firmware starts: the box is back on a new port.
    second->clearReceived();
    second->launch();
    QTRY_VERIFY_WITH_TIMEOUT(handled >= 4 + 2, kBound);  // bootloader gone, box back
    QCOMPARE(handled, 4 + 2);
    QCOMPARE(listEntries(), (QStringList{first->portName(), second->portName()}));
    QCOMPARE(portList()->currentIndex(), 1);
    verifyConnectedTo(second);
    QVERIFY(second->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(second->received(), kHandshakeBytes);
    // Only the firmware window clears the flag again.
    QVERIFY(flashProcedure()->bootloaderReady());
  }

  // --- removal -----------------------------------------------------------------------------

  // Two boxes are plugged in, the second one connected; a mouse and a bootloader are on
  // the bus too. Then one device goes, its file taken off the bus (the port itself stays
  // up, so only the removal handling can close it) or its plug pulled (the port hangs up).
  void deviceRemoved_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("pullThePlug");
    QTest::addColumn<QString>("outcome");  // "closed", "kept" or "unchanged"
    QTest::newRow("the connected box") << "SIM2" << false << "closed";
    QTest::newRow("the connected box, plug pulled") << "SIM2" << true << "closed";
    QTest::newRow("the other box") << "SIM1" << false << "kept";
    QTest::newRow("the other box, plug pulled") << "SIM1" << true << "kept";
    QTest::newRow("a mouse") << "mouse" << false << "unchanged";
    QTest::newRow("the bootloader") << "bootloader" << false << "unchanged";
  }
  void deviceRemoved() {
    QFETCH(QString, device);
    QFETCH(bool, pullThePlug);
    QFETCH(QString, outcome);

    createWindows();
    connectTwoBoxes();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    BoxSimulator *second = box(QStringLiteral("SIM2"));
    const QString mousePath = devicePath(QStringLiteral("VID_046D&PID_C077"), QStringLiteral("6&1c&0&2"));
    const QString bootloaderPath = SimBus::bootloaderDevicePath(QStringLiteral("SIM7"));
    putOnBus(QStringLiteral("mouse.dev"), mousePath);
    putOnBus(QStringLiteral("SIM7.dfu"), bootloaderPath);
    waitForNotifications(2);
    QCOMPARE(portList()->currentIndex(), 1);
    second->waitForReceived(kHandshakeBytes.size(), kBound);
    second->clearReceived();
    const int from = log.size();

    QString path;
    if (device == u"mouse" || device == u"bootloader") {
      path = device == u"mouse" ? mousePath : bootloaderPath;
      QVERIFY(QFile::remove(
          QDir(bus).filePath(device == u"mouse" ? QStringLiteral("mouse.dev") : QStringLiteral("SIM7.dfu"))));
    } else {
      path = SimBus::boxDevicePath(device);
      if (pullThePlug)
        box(device)->unplug();
      else
        QVERIFY(QFile::remove(SimBus::boxFile(bus, device)));
    }
    waitForNotifications(1);
    QCOMPARE(notificationsSince(from), QStringList{QStringLiteral("removal ") + path});

    if (outcome == u"closed") {
      QVERIFY(!session().port().connected());
      QCOMPARE(listEntries(), QStringList{first->portName()});
      QCOMPARE(portList()->currentIndex(), -1);
      QVERIFY(startPageShown());
      QCOMPARE(versionLabel(), QStringLiteral("not connected"));
      QCOMPARE(session().state().versionMajor, qint16(-1));
      QVERIFY(!part<QToolButton>("remoteButton")->isEnabled());
      if (!pullThePlug) {
        // Nothing but the removal handling closed it, after its wait.
        verifyWaitBefore(QStringLiteral("removal ") + path, QStringLiteral("closed"), RemovalWait);
        QVERIFY(portIsFree(second->portName()));
      }
      verifyNothingSince(from, QStringLiteral("open"));
    } else if (outcome == u"kept") {
      QCOMPARE(listEntries(), QStringList{second->portName()});
      QCOMPARE(portList()->currentIndex(), 0);
      verifyConnectedTo(second);
      if (QTest::currentTestFailed()) return;
      verifyNothingSince(from, QStringLiteral("closed"));
      verifyNothingSince(from, QStringLiteral("open"));
      verifyWaitBefore(QStringLiteral("removal ") + path, QStringLiteral("list"), RemovalWait);
      // The connection still works.
      session().write("*e");
      QVERIFY(second->waitForReceived(2, kBound));
      QCOMPARE(second->received(), QByteArray("*e"));
    } else {
      QCOMPARE(listEntries(), (QStringList{first->portName(), second->portName()}));
      QCOMPARE(portList()->currentIndex(), 1);
      verifyConnectedTo(second);
      for (const QString &effect : {QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("closed")})
        verifyNothingSince(from, effect);
      QCOMPARE_GE(quint32(ticks->now() - log[from].tick), RemovalWait);
      QVERIFY(flashProcedure()->bootloaderReady());  // the bootloader's going does not clear it
    }
  }

  // --- plugging while the handlers wait -------------------------------------------------

  // The connected box is pulled and a box is plugged in while the removal waits: the
  // removal's refresh already lists the new port, and the arrival still connects it.
  void boxPluggedDuringTheRemovalWaitIsConnected_data() {
    QTest::addColumn<QString>("instance");
    QTest::newRow("another box") << "SIM2";
    QTest::newRow("the same box again") << "SIM1";
  }
  void boxPluggedDuringTheRemovalWaitIsConnected() {
    QFETCH(QString, instance);
    createWindows();
    connectFirstBox();
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    const QString removal = QStringLiteral("removal ") + SimBus::boxDevicePath(QStringLiteral("SIM1"));
    auto &next = boxes[instance];
    if (!next) next = std::make_unique<BoxSimulator>();
    BoxSimulator *plugged = next.get();
    QString plugError = QStringLiteral("not plugged in");
    ticks->onSleep = [&](quint32) {
      if (find(removal) < 0 || plugged->state() != BoxSimulator::State::Off) return;
      plugError.clear();
      plugged->clearReceived();
      plugged->plugIn(bus, instance, &plugError);
    };
    const auto disarm = qScopeGuard([this] { ticks->onSleep = nullptr; });
    QStringList listAfterRemoval;
    QMetaObject::Connection seeList = connect(&program().hotplug(), &HotplugRules::removalHandled, observer.get(),
                                              [&listAfterRemoval] { listAfterRemoval = listEntries(); });
    const auto unsee = qScopeGuard([&seeList] { disconnect(seeList); });

    first->unplug();
    waitForNotifications(2);  // the first box goes, the next one comes
    QVERIFY2(plugError.isEmpty(), qPrintable(plugError));

    QCOMPARE(listAfterRemoval, QStringList{plugged->portName()});
    QCOMPARE(listEntries(), QStringList{plugged->portName()});
    QCOMPARE(portList()->currentIndex(), 0);
    verifyConnectedTo(plugged);
    QVERIFY(plugged->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(plugged->received(), kHandshakeBytes);
    verifyWaitBefore(QStringLiteral("arrival ") + SimBus::boxDevicePath(instance),
                     QStringLiteral("open ") + plugged->portName(), ArrivalWait);
  }

  // Boxes plugged in and pulled in quick succession, driven from inside the handlers'
  // waits and the handshakes' waits, so that every kind of overlap comes up. At the
  // end one box is pulled and plugged in again at once and stays: the program ends
  // connected to it.
  void lastBoxOfAPlugStormIsConnected() {
    createWindows();
    const QStringList instances = {QStringLiteral("SIM1"), QStringLiteral("SIM2")};
    for (const QString &instance : instances) boxes[instance] = std::make_unique<BoxSimulator>();
    constexpr int kToggles = 300;
    int toggles = 0;
    int slices = 0;
    QStringList errors;
    auto toggle = [&] {
      BoxSimulator *b = box(instances[(toggles * 7 / 3) % 2]);
      ++toggles;
      if (b->state() != BoxSimulator::State::Off) {
        b->unplug();
        return;
      }
      QString error;
      if (!b->plugIn(bus, b == box(QStringLiteral("SIM1")) ? QStringLiteral("SIM1") : QStringLiteral("SIM2"), &error))
        errors << error;
    };
    ticks->onSleep = [&](quint32) {
      if (toggles < kToggles && ++slices % 29 == 0) toggle();
    };
    const auto disarm = qScopeGuard([this] { ticks->onSleep = nullptr; });
    toggle();
    QTRY_VERIFY_WITH_TIMEOUT(toggles >= kToggles, kBound);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));

    // The last box is connected, then pulled and plugged in again at once: its new port
    // is listed already when the removal is handled.
    BoxSimulator *last = box(QStringLiteral("SIM1"));
    box(QStringLiteral("SIM2"))->unplug();
    QString error;
    if (last->state() == BoxSimulator::State::Off)
      QVERIFY2(last->plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(
        session().port().connected() && session().port().portName() == last->portName() && session().state().usable,
        kBound);
    const int from = log.size();
    last->unplug();
    last->clearReceived();
    QVERIFY2(last->plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    // Its arrival is the last notification the bus gives.
    const QString arrival = QStringLiteral("arrival ") + SimBus::boxDevicePath(QStringLiteral("SIM1"));
    QTRY_VERIFY_WITH_TIMEOUT(find(arrival, from) >= 0 && handled == notificationsSince(0).size(), kBound);

    QCOMPARE(listEntries(), QStringList{last->portName()});
    QCOMPARE(portList()->currentIndex(), 0);
    verifyConnectedTo(last);
    QVERIFY(last->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(last->received(), kHandshakeBytes);
  }

  // --- systems that list every serial port -----------------------------------------------

  void olderSystemListsEveryPortSorted() {
    auto machine = std::make_shared<EveryPortOfTheMachine>(
        QStringList{QStringLiteral("COM2"), QStringLiteral("com1"), QStringLiteral("/dev/Absent-port"),
                    QStringLiteral("COM10")},
        bus);
    env->platform.ports = machine;
    env->platform.hardwareIdListing = false;
    createWindows();
    // Such a system starts with an empty list; only plugging in fills it.
    QCOMPARE(portList()->count(), 0);

    // First arrival: every port is new, and the first in sorted order is chosen, which
    // here is no box's port.
    plugBox(QStringLiteral("SIM1"));
    if (QTest::currentTestFailed()) return;
    BoxSimulator *first = box(QStringLiteral("SIM1"));
    const QStringList firstList = {QStringLiteral("/dev/Absent-port"), first->portName(), QStringLiteral("com1"),
                                   QStringLiteral("COM10"), QStringLiteral("COM2")};
    QCOMPARE(listEntries(), firstList);
    QCOMPARE(portList()->currentIndex(), 0);
    QCOMPARE(session().port().portName(), QStringLiteral("/dev/Absent-port"));
    QVERIFY(!session().port().connected());
    QCOMPARE(wholeStatus(), QStringLiteral("The port /dev/Absent-port could not be opened: there is no such port."));
    QCOMPARE(first->received(), QByteArray());

    // Later arrivals: the port that was not listed before is chosen.
    plugBox(QStringLiteral("SIM2"));
    if (QTest::currentTestFailed()) return;
    BoxSimulator *second = box(QStringLiteral("SIM2"));
    QStringList boxPorts = {first->portName(), second->portName()};
    std::sort(boxPorts.begin(), boxPorts.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QStringList secondList = QStringList{QStringLiteral("/dev/Absent-port")} + boxPorts +
                                   QStringList{QStringLiteral("com1"), QStringLiteral("COM10"), QStringLiteral("COM2")};
    QCOMPARE(listEntries(), secondList);
    QCOMPARE(portList()->currentText(), second->portName());
    verifyConnectedTo(second);

    // The first box goes: the list is refreshed and the second box stays connected.
    QVERIFY(QFile::remove(SimBus::boxFile(bus, QStringLiteral("SIM1"))));
    waitForNotifications(1);
    QCOMPARE(listEntries(), (QStringList{QStringLiteral("/dev/Absent-port"), second->portName(), QStringLiteral("com1"),
                                         QStringLiteral("COM10"), QStringLiteral("COM2")}));
    QCOMPARE(portList()->currentIndex(), 1);
    verifyConnectedTo(second);

    // The ports cannot be listed any more when the second box goes: the list stays as it
    // was, and since nobody can tell whether the open port went, it is closed.
    machine->broken = true;
    const QStringList before = listEntries();
    QVERIFY(QFile::remove(SimBus::boxFile(bus, QStringLiteral("SIM2"))));
    waitForNotifications(1);
    QCOMPARE(listEntries(), before);
    QVERIFY(!session().port().connected());
    QVERIFY(startPageShown());
  }

  // --- the program itself ------------------------------------------------------------------

  // The program started with --usb-bus on a folder: it connects to the box already
  // plugged in, moves to a second box plugged in later, and lets go of that box's port
  // when the box leaves the bus (its port stays up, so only the removal handling can
  // close it). The waits are the program's real ones.
  void programFollowsTheBusFolder() {
    const QString program = programPath();
    if (builtProgramDir().isEmpty() || !QFile::exists(program)) QSKIP("the program is not built beside the tests");
    auto &first = boxes[QStringLiteral("SIM1")];
    first = std::make_unique<BoxSimulator>();
    QString error;
    QVERIFY2(first->plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));

    QProcess run;
    // The automatic update check goes to a closed local port instead of the maker's server.
    startProgram(
        run, {QStringLiteral("--usb-bus"), bus, QStringLiteral("--update-url"), QStringLiteral("https://127.0.0.1:9/")},
        env->path(QStringLiteral("home")));
    QVERIFY(run.waitForStarted(kBound));
    const qint64 pid = run.processId();
    auto stop = qScopeGuard([&run] {
      run.terminate();
      if (!run.waitForFinished(kBound)) {
        run.kill();
        run.waitForFinished(kBound);
      }
    });

    // connected at start-up; from then on the program is watching the bus.
    QTRY_VERIFY_WITH_TIMEOUT(portHolder(first->portName()) == pid || run.state() != QProcess::Running, kBound);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
    QVERIFY(first->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(first->received(), kHandshakeBytes);

    auto &second = boxes[QStringLiteral("SIM2")];
    second = std::make_unique<BoxSimulator>();
    QVERIFY2(second->plugIn(bus, QStringLiteral("SIM2"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(portHolder(second->portName()) == pid, kBound);
    QCOMPARE(portHolder(first->portName()), 0);
    QVERIFY(second->waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(second->received(), kHandshakeBytes);

    QVERIFY(QFile::remove(SimBus::boxFile(bus, QStringLiteral("SIM2"))));
    QTRY_COMPARE_WITH_TIMEOUT(portHolder(second->portName()), 0, kBound);
    QCOMPARE(portHolder(first->portName()), 0);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
  }

  // --- the program's own back end on this machine -------------------------------------

  // The udev monitor and the system's port listing start without complaint here, and the
  // list shows what the lister finds (normally nothing: no box is plugged in).
  void udevBackEndStarts() {
    env->platform.ports = makeSystemPortEnumerator();
    env->platform.makeUsbBackend = [] { return makeSystemWatcherBackend(); };
    env->platform.ticks = nullptr;
    ticks = std::make_shared<FakeTickSource>();  // only stamps the log
    createWindows();
    QVERIFY(program().hotplug().watcher()->backend());
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    QTest::qWait(300);  // lets the monitor's socket be served

    const QStringList listed = listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *env->platform.ports);
    QCOMPARE(listEntries(), listed);
    if (listed.isEmpty()) QVERIFY(!session().port().connected());
  }
};

QTEST_MAIN(TestHotplug)
#include "tst_hotplug.moc"
