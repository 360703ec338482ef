// The serial link of the main window end to end: the real windows (offscreen), the
// real port layer on the simulated box's pseudo-terminal, and the bytes the box
// received. Nothing here mocks the port.
//
// Waits are bounded generously only so that a hang fails instead of blocking; the
// read time-outs are the program's own (2 s and more), so a few cases take seconds.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSerialPort>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>
#include <functional>

#include "errorreport.h"
#include "ledlamp.h"
#include "mainwindow.h"
#include "programundertest.h"
#include "comport.h"
#include "faketicksource.h"
#include "ticksource.h"
#include "portenumerator.h"
#include "usbwatcherbackend.h"
#include "boxsimulator.h"
#include "mainwindowparts.h"
#include "testplatform.h"
#include "testsupport.h"
#include "boxsessiontestaccess.h"

namespace {

constexpr int kBound = 20000;  // only turns a hang into a failure

const QByteArray kHandshakeBytes = QByteArray("*D") + "*V" + "*c?" + "*E?";

QString versionLabel() { return part<QLabel>("firmwareLabel")->text(); }
QString deviceLabel() { return part<QLabel>("deviceLabel")->text(); }

// What a label says in full: its text, or, when the text had to be cut at its end,
// its tool tip. A text that does not fit the label, or a cut that does not match the
// tool tip, comes back as a description that no expected text equals.
QString shownWhole(const QLabel *label) {
  const QString text = label->text();
  if (label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width())
    return QStringLiteral("<does not fit the label: %1>").arg(text);
  if (!text.endsWith(u'\u2026'))
    return label->toolTip().isEmpty() ? text : QStringLiteral("<tool tip on a whole text: %1>").arg(label->toolTip());
  const QString whole = label->toolTip();
  if (!whole.startsWith(text.chopped(1)) || whole.size() < text.size())
    return QStringLiteral("<cut text %1 is not the start of the tool tip %2>").arg(text, whole);
  return whole;
}

// Runs f with the rights of an unprivileged user, as a user without the udev rule is.
void asUnprivilegedUser(const std::function<void()> &f) {
  const passwd *nobody = ::getpwnam("nobody");
  QVERIFY(nobody);
  QCOMPARE(::seteuid(nobody->pw_uid), 0);
  f();
  QCOMPARE(::seteuid(0), 0);
}

bool remoteButtonEnabled() { return part<QToolButton>("remoteButton")->isEnabled(); }

// The line under the status on the start page; empty while it is hidden.
QString linkNotice() {
  const auto *notice = part<QLabel>("linkNotice");
  return notice->isHidden() ? QString() : notice->text();
}

// The lamp as the user sees it: "off", "red" (a usable box) or "amber" (an open port
// whose box cannot be used).
QString lamp() {
  const auto *led = part<LedLamp>("connectionLamp");
  if (!led->isLit()) return QStringLiteral("off");
  if (led->currentColor() == QColor(Qt::red)) return QStringLiteral("red");
  if (led->currentColor() == QColor(255, 170, 0)) return QStringLiteral("amber");
  return led->currentColor().name();
}

const QString kNoBoxHint = QStringLiteral(
    "No box has been found yet. Plug a Zuvanto box into a USB port of this computer. If it is plugged in already, "
    "install the udev rule 70-zuvanto.rules once (see the manual, \"Linux: permission to use the box\").");

// The system clock, with a look into every rest the link's waits take.
class WatchedTicks final : public TickSource {
 public:
  std::function<void(quint32 ms)> onSleep;
  quint32 milliseconds() override { return systemTickSource().milliseconds(); }
  void sleepMs(quint32 ms) override {
    if (onSleep) onSleep(ms);
    systemTickSource().sleepMs(ms);
  }
};

// True when `wanted` appears in `log` in this order (other entries may lie between).
bool inOrder(const QStringList &log, const QStringList &wanted) {
  int at = 0;
  for (const QString &entry : log)
    if (at < wanted.size() && entry == wanted[at]) ++at;
  return at == wanted.size();
}

}  // namespace

class TestLink : public QObject {
  Q_OBJECT

  std::unique_ptr<TestPlatform> env;
  std::unique_ptr<BoxSimulator> box;
  QStringList reports;  // error reports that reached the user

  void startBox(const BoxSimOptions &options = {}) {
    box = std::make_unique<BoxSimulator>(options);
    QString error;
    QVERIFY2(box->start(&error), qPrintable(error));
  }

  // The windows of a program started without a box (the port list is empty).
  void createWindows() { createProgramWindows(env->platform); }

  // Chooses the port as the user would in the port list; the handshake has run
  // completely when this returns.
  void choosePort(const QString &port) {
    auto *combo = part<QComboBox>("portList");
    combo->clear();
    combo->addItem(port);
    combo->setCurrentIndex(0);
    choosePortAgain();
  }

  void connectToBox(const BoxSimOptions &options = {}) {
    startBox(options);
    if (QTest::currentTestFailed()) return;
    createWindows();
    choosePort(box->portName());
  }

  // The box's record once it holds at least n bytes (a reply means the command was taken).
  QByteArray receivedOnce(int n) {
    box->waitForReceived(n, kBound);
    return box->received();
  }

  // Sends a marker behind whatever else may have gone out and returns everything the
  // box received up to it: what precedes the marker was sent, nothing else was.
  QByteArray receivedUpToMarker() {
    const QByteArray marker = "*e";
    session().write(marker);
    if (!QTest::qWaitFor([this, &marker] { return box->received().endsWith(marker); }, kBound))
      qWarning("the marker did not reach the box");
    return box->received();
  }

 private slots:
  void initTestCase() {
    setErrorPresenter([this](const QString &text) { reports.append(text); });
  }

  void init() {
    env = std::make_unique<TestPlatform>();
    // The texts are compared in the program's source language.
    env->writeConfig("[Application]\nLanguage=en\n");
    reports.clear();
  }

  void cleanup() {
    destroyProgramWindows();
    box.reset();
    env.reset();
    // The port choice and the handshake keep every port failure to themselves.
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QStringLiteral(" | "))));
  }

  // --- the version sub-step -----------------------------------------------------------

  void versionReplies_data() {
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<bool>("lineFeed");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("label");
    QTest::newRow("0105") << QByteArray("0105") << true << true << 1 << 5 << "V1.5";
    QTest::newRow("0A1F") << QByteArray("0A1F") << true << true << 10 << 31 << "V10.31";
    QTest::newRow("lower-case 0a1f") << QByteArray("0a1f") << true << true << 10 << 31 << "V10.31";
    QTest::newRow("010A without leading zeros") << QByteArray("010A") << true << true << 1 << 10 << "V1.10";
    QTest::newRow("FFFF") << QByteArray("FFFF") << true << true << 255 << 255 << "V255.255";
    // Only the first four bytes count; the rest of a line longer than the 50-byte
    // buffer is read up to its LF, so the next reply is still read in step.
    QTest::newRow("trailing bytes beyond the line buffer")
        << QByteArray("0105" + QByteArray(70, 'x')) << true << true << 1 << 5 << "V1.5";
    QTest::newRow("four digits, LF missing: the line ends by time-out")
        << QByteArray("0107") << false << true << 1 << 7 << "V1.7";
    // A major parsed before the failing minor digits keeps its value.
    QTest::newRow("non-hexadecimal minor digit") << QByteArray("01G7") << true << false << 1 << -1 << "";
    QTest::newRow("blank inside the digits") << QByteArray("0 07") << true << false << -2 << -1 << "";
    QTest::newRow("short line ended by time-out") << QByteArray("01") << false << false << 1 << -1 << "";
    QTest::newRow("empty line") << QByteArray() << true << false << -2 << -1 << "";
  }
  void versionReplies() {
    QFETCH(QByteArray, digits);
    QFETCH(bool, lineFeed);
    QFETCH(bool, identified);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, label);

    BoxSimOptions options;
    options.versionDigits = digits;
    options.versionWithoutLf = !lineFeed;
    options.compatible = 0x01;
    options.switchTime = 0x14;
    connectToBox(options);
    if (QTest::currentTestFailed()) return;

    QVERIFY(session().port().connected());
    QVERIFY(!session().handshaking());
    if (major != -2)  // -2: no digit was readable, the value is not the box's
      QCOMPARE(session().state().versionMajor, qint16(major));
    if (identified) {
      QCOMPARE(session().state().versionMinor, quint8(minor));
      QCOMPARE(versionLabel(), label);
      QCOMPARE(part<QLabel>("firmwareValueLabel")->text(), label);
      QCOMPARE(deviceLabel(), QStringLiteral("Zuvanto for EasyWave"));
      QVERIFY(configurationPageShown());
      QVERIFY(remoteButtonEnabled());
      // The replies after the version line were read in step.
      QVERIFY(part<QCheckBox>("qelCompatibleBox")->isChecked());
      QCOMPARE(part<QSpinBox>("switchTimeBox")->value(), 2000);
      QCOMPARE(receivedOnce(kHandshakeBytes.size()), kHandshakeBytes);
      QCOMPARE(lamp(), QStringLiteral("red"));
      QCOMPARE(linkNotice(), QString());
    } else {
      // Not identified: the port stays open, nothing else is asked. Status, lamp and
      // buttons all say that the box behind the open port cannot be used, and why.
      QCOMPARE(versionLabel(), QStringLiteral("box not usable"));
      QCOMPARE(deviceLabel(), QString());
      QCOMPARE(part<QLabel>("deviceValueLabel")->text(), QStringLiteral("Zuvanto for EasyWave"));
      QVERIFY(startPageShown());
      QCOMPARE(lamp(), QStringLiteral("amber"));
      QCOMPARE(part<LedLamp>("connectionLamp")->toolTip(),
               QStringLiteral("The port is open, but the box cannot be used."));
      QVERIFY(!remoteButtonEnabled());
      QVERIFY(!session().state().usable);
      QCOMPARE(linkNotice(), QStringLiteral("The box on %1 answered wrongly: its firmware version could not be read. "
                                            "The port stays open, but the box cannot be used. Unplug the box and "
                                            "plug it in again.")
                                 .arg(box->portName()));
      QCOMPARE(receivedUpToMarker(), QByteArray("*D*V*e"));
      // Closing the port ends the warning with the state it described.
      session().port().close();
      QCOMPARE(lamp(), QStringLiteral("off"));
      QCOMPARE(versionLabel(), QStringLiteral("not connected"));
      QCOMPARE(linkNotice(), QString());
    }
  }

  // The 50 ms wait is no deadline: a reply that comes later is still read, within the
  // read time-out, and bytes that trickle in with short gaps make one reply.
  void slowBoxStillIdentified_data() {
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<int>("byteGapMs");
    QTest::newRow("replies 300 ms after each query") << 300 << 0;
    QTest::newRow("reply bytes 20 ms apart") << 0 << 20;
  }
  void slowBoxStillIdentified() {
    QFETCH(int, replyDelayMs);
    QFETCH(int, byteGapMs);
    BoxSimOptions options;
    options.replyDelayMs = replyDelayMs;
    options.replyByteGapMs = byteGapMs;
    options.switchTime = 0x14;
    connectToBox(options);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(deviceLabel(), QStringLiteral("Zuvanto for EasyWave"));
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QVERIFY(configurationPageShown());
    QCOMPARE(part<QSpinBox>("switchTimeBox")->value(), 2000);
    QCOMPARE(receivedOnce(kHandshakeBytes.size()), kHandshakeBytes);
  }

  // --- the identification sub-step ---------------------------------------------------

  void identificationShown_data() {
    QTest::addColumn<QByteArray>("identification");
    QTest::addColumn<bool>("lineFeed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("Zuvanto for EasyWave") << true << QStringLiteral("Zuvanto for EasyWave");
    QTest::newRow("longer than the 50-byte line buffer")
        << BoxSimulator::longIdentificationText(300) << true
        << QString::fromLatin1(BoxSimulator::longIdentificationText(300));
    QTest::newRow("longer than the labels, few bytes")
        << QByteArray("Zuvanto for EasyWave, second floor, living room, window left of the door") << true
        << QStringLiteral("Zuvanto for EasyWave, second floor, living room, window left of the door");
    // The box's bytes are plain text of the Windows code page 1252: markup stays
    // literal, and 0x80..0x9F are that page's letters and signs, not control characters.
    QTest::newRow("markup and bytes above 127") << QByteArray(
                                                       "<b>Zuvanto</b> &amp; Gr\xFC\xDF"
                                                       "e \xA9")
                                                << true << QStringLiteral("<b>Zuvanto</b> &amp; Grüße ©");
    QTest::newRow("0x80..0x9F of the code page") << QByteArray("Zuvanto Emu \xC4 \x80 \x84 \x8A \x9F \x81") << true
                                                 << QStringLiteral("Zuvanto Emu Ä € „ Š Ÿ \uFFFD");
    QTest::newRow("LF missing: the line ends by time-out")
        << QByteArray("Zuvanto") << false << QStringLiteral("Zuvanto");
  }
  void identificationShown() {
    QFETCH(QByteArray, identification);
    QFETCH(bool, lineFeed);
    QFETCH(QString, shown);
    BoxSimOptions options;
    options.identification = identification;
    options.identificationWithoutLf = !lineFeed;
    connectToBox(options);
    if (QTest::currentTestFailed()) return;

    const QString expected = shown;
    QCOMPARE(session().state().deviceText, identification);
    for (const char *name : {"deviceLabel", "deviceValueLabel"}) {
      auto *label = part<QLabel>(name);
      QCOMPARE(shownWhole(label), expected);
      QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QVERIFY(configurationPageShown());
    // A language switch keeps the device text whole, its tool tip included.
    chooseLanguage("englishAction");
    QCOMPARE(shownWhole(part<QLabel>("deviceValueLabel")), expected);
  }

  // A box that does not answer "*D" has no device text: neither the text of the box
  // before it nor the label's design text is shown for it.
  void noIdentificationHeader_data() {
    QTest::addColumn<bool>("afterAnotherBox");
    QTest::newRow("after another box") << true;
    QTest::newRow("the first box") << false;
  }
  void noIdentificationHeader() {
    QFETCH(bool, afterAnotherBox);
    if (afterAnotherBox) {
      BoxSimOptions earlier;
      earlier.identification = "earlier box";
      connectToBox(earlier);
      if (QTest::currentTestFailed()) return;
      QCOMPARE(part<QLabel>("deviceValueLabel")->text(), QStringLiteral("earlier box"));
    } else {
      createWindows();
    }
    BoxSimOptions options;
    options.noIdentification = true;
    BoxSimulator quiet(options);
    QVERIFY(quiet.start());
    choosePort(quiet.portName());

    // Identified all the same, without a device text.
    QCOMPARE(deviceLabel(), QString());
    QCOMPARE(session().state().deviceText, QByteArray());
    QCOMPARE(part<QLabel>("deviceValueLabel")->text(), QString());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(session().state().versionMajor, qint16(1));
    QVERIFY(configurationPageShown());
    QVERIFY(remoteButtonEnabled());
    QCOMPARE(lamp(), QStringLiteral("red"));
    QVERIFY(quiet.waitForReceived(kHandshakeBytes.size(), kBound));
    QCOMPARE(quiet.received(), kHandshakeBytes);
    destroyProgramWindows();  // before the box goes
  }

  // An open while a handshake runs starts no second one: nothing is sent.
  void noSecondHandshakeWhileOneRuns() {
    connectToBox();  // leaves the device text of that handshake
    QVERIFY(!session().state().deviceText.isEmpty());
    QCOMPARE(receivedOnce(kHandshakeBytes.size()), kHandshakeBytes);
    box->clearReceived();
    BoxSessionTestAccess::holdHandshake(session(), true);
    choosePort(box->portName());
    QVERIFY(session().port().connected());
    QVERIFY(session().handshaking());
    QCOMPARE(session().state().deviceText, QByteArray());
    BoxSessionTestAccess::holdHandshake(session(), false);
    QCOMPARE(receivedUpToMarker(), QByteArray("*e"));
  }

  // A box that answers "*D" but not "*V": the port is closed again.
  void noVersionHeaderClosesThePort() {
    startBox();
    auto ticks = std::make_shared<WatchedTicks>();
    bool silenced = false;
    ticks->onSleep = [&](quint32) {
      if (silenced) return;
      silenced = true;  // the first wait follows "*D"; its reply is on its way already
      box->waitForReceived(2, kBound);
      BoxSimOptions o = box->options();
      o.silent = true;
      box->setOptions(o);
    };
    env->platform.ticks = ticks;
    createWindows();
    choosePort(box->portName());

    QVERIFY(silenced);
    QVERIFY(!session().port().connected());
    QVERIFY(!part<LedLamp>("connectionLamp")->isLit());
    QCOMPARE(versionLabel(), QStringLiteral("not connected"));
    QCOMPARE(session().state().versionMajor, qint16(-1));
    QVERIFY(startPageShown());
    QVERIFY(!remoteButtonEnabled());
    // The close keeps the device text that had come.
    QCOMPARE(deviceLabel(), QStringLiteral("Zuvanto for EasyWave"));
    QVERIFY(!session().handshaking());
    QCOMPARE(box->received(), QByteArray("*D*V"));
  }

  void silentBoxClosedAfterTwoHeaderTimeOuts() {
    BoxSimOptions options;
    options.silent = true;
    startBox(options);
    createWindows();
    QElapsedTimer clock;
    clock.start();
    choosePort(box->portName());
    const qint64 took = clock.elapsed();

    QVERIFY(!session().port().connected());
    QCOMPARE(versionLabel(), QStringLiteral("not connected"));
    QCOMPARE(deviceLabel(), QString());
    QCOMPARE(session().state().versionMajor, qint16(-1));
    QVERIFY(startPageShown());
    // Two headers were awaited in full; nothing was retried or asked further.
    const ComPort::Timeouts t = session().port().timeouts();
    QCOMPARE_GE(took, 2 * (50 + t.readTotal(2)));
    QCOMPARE(box->received(), QByteArray("*D*V"));
    // The start page says what happened and what to try.
    QCOMPARE(linkNotice(), QStringLiteral("The box on %1 did not answer. Unplug the box and plug it in again; the "
                                          "program then connects to it once more.")
                               .arg(box->portName()));
  }

  // A box in use that is pulled (its terminal hangs up) leaves a start page that says so.
  void boxPulledWhileIdleIsToldOnTheStartPage() {
    connectToBox();
    if (QTest::currentTestFailed()) return;
    const QString port = box->portName();
    box->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!session().port().connected(), kBound);
    QVERIFY(startPageShown());
    QCOMPARE(versionLabel(), QStringLiteral("not connected"));
    QCOMPARE(linkNotice(), QStringLiteral("The connection to the box on %1 was lost: the box was unplugged or "
                                          "stopped working. Plug the box in again; the program then connects to "
                                          "it once more.")
                               .arg(port));
    // A box that answers ends the notice.
    startBox();
    choosePort(box->portName());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(linkNotice(), QString());
  }

  // Bytes the box sent unasked before the port was chosen wait in the port's queue;
  // they are thrown away, so the replies are read from their first byte.
  void unaskedBytesBeforeTheHandshakeAreDiscarded() {
    BoxSimOptions options;
    options.identification = "Zuvanto garbage-proof";
    options.versionDigits = "020B";
    options.garbage = true;
    options.garbageIntervalMs = 5;
    startBox(options);
    createWindows();
    options.garbage = false;
    QTest::qWait(300);  // about sixty bursts, queued while nobody listens
    box->setOptions(options);
    QTest::qWait(50);  // a burst under way has arrived
    choosePort(box->portName());

    QCOMPARE(session().state().deviceText, QByteArray("Zuvanto garbage-proof"));
    QCOMPARE(deviceLabel(), QStringLiteral("Zuvanto garbage-proof"));
    QCOMPARE(versionLabel(), QStringLiteral("V2.11"));
    QCOMPARE(session().state().versionMajor, qint16(2));
    QCOMPARE(session().state().versionMinor, quint8(11));
    QVERIFY(configurationPageShown());
    QCOMPARE(receivedOnce(kHandshakeBytes.size()), kHandshakeBytes);
  }

  // --- compatible mode and switch time --------------------------------------------

  void compatibleModeAndSwitchTime_data() {
    QTest::addColumn<int>("compatible");
    QTest::addColumn<int>("switchTime");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("shownMs");
    QTest::newRow("*c 01, *E 0A") << 0x01 << 0x0A << true << 1000;
    QTest::newRow("*c 00, *E 14") << 0x00 << 0x14 << false << 2000;
  }
  void compatibleModeAndSwitchTime() {
    QFETCH(int, compatible);
    QFETCH(int, switchTime);
    QFETCH(bool, ticked);
    QFETCH(int, shownMs);
    BoxSimOptions options;
    options.compatible = quint8(compatible);
    options.switchTime = quint8(switchTime);
    startBox(options);
    createWindows();
    // Start from the opposite state, so that the handshake has to change it.
    auto *check = part<QCheckBox>("qelCompatibleBox");
    const QList<QWidget *> addressControls = {part<QWidget>("addressButton1"), part<QWidget>("addressButton2"),
                                              part<QWidget>("addressButton3"), part<QWidget>("addressButton4"),
                                              part<QWidget>("infraredAddressLabel")};
    check->setChecked(!ticked);
    for (QWidget *w : addressControls) w->setEnabled(ticked);
    part<QSpinBox>("switchTimeBox")->setValue(500);
    int clicks = 0;
    QObject watcher;
    connect(check, &QCheckBox::clicked, &watcher, [&clicks] { ++clicks; });

    choosePort(box->portName());

    QCOMPARE(check->isChecked(), ticked);
    QCOMPARE(clicks, 0);
    for (QWidget *w : addressControls) QVERIFY2(w->isEnabled() == !ticked, qPrintable(w->objectName()));
    QCOMPARE(part<QSpinBox>("switchTimeBox")->value(), shownMs);
    // The extra contact's hold follows the field.
    QCOMPARE(session().state().switchTimeMs, shownMs);
    // Showing the box's settings sends nothing back to it.
    QCOMPARE(receivedUpToMarker(), kHandshakeBytes + "*e");
  }

  // --- the handshake on the wire ------------------------------------------------------

  // Exactly the four queries, in order, each after its wait; senders stay silent while
  // the handshake runs.
  void handshakeBytesInOrder() {
    startBox();
    auto ticks = std::make_shared<WatchedTicks>();
    QList<bool> communicationDuringWaits;
    ticks->onSleep = [&](quint32) {
      communicationDuringWaits.append(session().handshaking());
      session().sendEasyWaveKey(1, 2);
      session().sendInfraredKey(0x0C, 7);
    };
    env->platform.ticks = ticks;
    createWindows();
    box->clearReceived();
    communicationDuringWaits.clear();
    QElapsedTimer clock;
    clock.start();
    choosePort(box->portName());
    const qint64 took = clock.elapsed();

    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QVERIFY(!communicationDuringWaits.isEmpty());
    QVERIFY(!communicationDuringWaits.contains(false));
    QVERIFY(!session().handshaking());
    QCOMPARE_GE(took, 4 * 50);
    QCOMPARE(receivedUpToMarker(), kHandshakeBytes + "*e");
  }

  // The handshake waits 50 ms of the tick counter before each reply, also when the
  // counter wraps during the handshake.
  void handshakeWaitsOnTheTickCounterAcrossItsWrap() {
    startBox();
    auto ticks = std::make_shared<FakeTickSource>(0xFFFFFFFFu - 120u);
    env->platform.ticks = ticks;
    createWindows();
    choosePort(box->portName());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(ticks->totalSlept(), quint64(4 * 50));
    QVERIFY(ticks->now() < 0xFFFFFFFFu - 120u);  // it did wrap
  }

  // --- port choice ---------------------------------------------------------------------

  void portChoiceOnTheOpenPortClosesFirstThenHandshakes() {
    connectToBox();
    QVERIFY(configurationPageShown());
    QStringList log;
    QObject watcher;
    connect(&session().port(), &ComPort::connectedChanged, &watcher, [&log](bool open) {
      log << (open ? QStringLiteral("open, ") : QStringLiteral("closed, ")) + versionLabel() +
                 (configurationPageShown() ? QStringLiteral(", configuration page") : QString());
    });
    connect(part<QTabWidget>("pages"), &QTabWidget::currentChanged, &watcher,
            [&log] { log << QStringLiteral("page ") + part<QTabWidget>("pages")->currentWidget()->objectName(); });
    box->clearReceived();

    choosePortAgain();

    QVERIFY2(inOrder(log, {QStringLiteral("closed, V1.7, configuration page"), QStringLiteral("page startPage"),
                           QStringLiteral("open, connecting..."), QStringLiteral("page configurationPage")}),
             qPrintable(log.join(QStringLiteral(" | "))));
    QCOMPARE(log.last(), QStringLiteral("page configurationPage"));
    QVERIFY(configurationPageShown());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(session().state().versionMajor, qint16(1));
    QCOMPARE(receivedOnce(kHandshakeBytes.size()), kHandshakeBytes);
  }

  void failedOpenSaysWhy_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("status");  // %1: the port
    QTest::newRow("no such port") << "missing" << QByteArray("en")
                                  << "The port %1 could not be opened: there is no such port.";
    QTest::newRow("no such port, German")
        << "missing" << QByteArray("de")
        << "Die Schnittstelle %1 konnte nicht geöffnet werden: Diese Schnittstelle gibt es nicht.";
    QTest::newRow("port held by another program")
        << "busy" << QByteArray("en") << "The port %1 could not be opened: another program is using it.";
    QTest::newRow("port held by another program, German")
        << "busy" << QByteArray("de")
        << "Die Schnittstelle %1 konnte nicht geöffnet werden: ein anderes Programm benutzt sie.";
    QTest::newRow("no permission")
        << "denied" << QByteArray("en")
        << "The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules (see the "
           "manual, \"Linux: permission to use the box\").";
    QTest::newRow("no permission, German")
        << "denied" << QByteArray("de")
        << "Die Schnittstelle %1 konnte nicht geöffnet werden: keine Berechtigung. Installieren Sie die udev-Regel "
           "70-zuvanto.rules (siehe Handbuch, „Linux: Berechtigung für die Box“).";
  }
  // Every step of the port choice runs as before; the status then says why the
  // port did not open.
  void failedOpenSaysWhy() {
    QFETCH(QString, why);
    QFETCH(QByteArray, language);
    QFETCH(QString, status);
    env->writeConfig("[Application]\nLanguage=" + language + "\n");
    connectToBox();
    QVERIFY(configurationPageShown());
    ComPort other;
    BoxSimulator second;
    QString port = QStringLiteral("/dev/zuvanto-no-such-port");
    if (why != u"missing") {
      QVERIFY(second.start());
      port = second.portName();
    }
    if (why == u"busy") {
      // A second box whose port another program holds open.
      other.setPortName(port);
      other.open();
      QVERIFY(other.connected());
      choosePort(port);
      other.close();
    } else if (why == u"denied") {
      // The open port's lock file is root's: only root can take it away again.
      session().port().close();
      asUnprivilegedUser([&] { choosePort(port); });
    } else {
      choosePort(port);
    }

    status = status.arg(port);
    QCOMPARE(shownWhole(part<QLabel>("firmwareLabel")), status);
    // The whole reason also stands on the start page, where it is read without pointing.
    QCOMPARE(linkNotice(), status);
    QVERIFY(part<QLabel>("linkNotice")->wordWrap());
    QCOMPARE(lamp(), QStringLiteral("off"));
    QVERIFY(!session().port().connected());
    QCOMPARE(session().port().portName(), port);
    // The port that was open has been closed first.
    QCOMPARE(session().state().versionMajor, qint16(-1));
    QVERIFY(startPageShown());
    QVERIFY(!remoteButtonEnabled());
    QCOMPARE(deviceLabel(), QStringLiteral("Zuvanto for EasyWave"));
    QCOMPARE(second.received(), QByteArray());
  }

  // The remote button follows its action in Qt: any change of the action (its text, on a
  // language switch) would copy the action's enabled state back onto the button.
  void closedPortKeepsTheRemoteButtonOffAcrossALanguageSwitch() {
    connectToBox();
    QVERIFY(remoteButtonEnabled());
    choosePort(QStringLiteral("/dev/zuvanto-no-such-port"));
    QVERIFY(!remoteButtonEnabled());
    chooseLanguage("germanAction");
    QVERIFY(!remoteButtonEnabled());
    chooseLanguage("englishAction");
    QVERIFY(!remoteButtonEnabled());
  }

  void emptyPortList() {
    createWindows();  // no box: the port list is empty
    QCOMPARE(part<QComboBox>("portList")->count(), 0);
    QCOMPARE(session().port().portName(), QString());
    QVERIFY(!session().port().connected());
    QCOMPARE(versionLabel(), QStringLiteral("connecting..."));
    QVERIFY(startPageShown());
    // "connecting..." stays, and both the status's tool tip and the start page say
    // what to do about it.
    QCOMPARE(part<QLabel>("firmwareLabel")->toolTip(), kNoBoxHint);
    QCOMPARE(linkNotice(), kNoBoxHint);
    QCOMPARE(lamp(), QStringLiteral("off"));
    QVERIFY(!remoteButtonEnabled());
    // Choosing again from the empty list changes nothing.
    choosePortAgain();
    QCOMPARE(versionLabel(), QStringLiteral("connecting..."));
    QCOMPARE(linkNotice(), kNoBoxHint);
    QVERIFY(!session().port().connected());
    // Once a box answers, the hint is gone.
    startBox();
    choosePort(box->portName());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(linkNotice(), QString());
    QCOMPARE(part<QLabel>("firmwareLabel")->toolTip(), QString());
  }

  // --- send operations --------------------------------------------------------------

  void sendOperationsSendLowBytesAndKeepQuietDuringCommunication() {
    connectToBox();
    box->clearReceived();
    BoxSessionTestAccess::holdHandshake(session(), true);
    session().sendEasyWaveKey(3, 1);
    session().sendInfraredKey(0x0D, 0x41);
    BoxSessionTestAccess::holdHandshake(session(), false);
    session().sendEasyWaveKey(260, 3);
    session().sendInfraredKey(0x10E, -1);
    QCOMPARE(receivedUpToMarker(), QByteArray("*t\x04\x03"
                                              "*i\x0E\xFF"
                                              "*e"));
  }

  void emptyWriteWritesNothing() {
    connectToBox();
    box->clearReceived();
    QCOMPARE(session().write(QByteArray()), 0);
    QCOMPARE(session().write(QByteArray("**")), 2);
    QCOMPARE(receivedUpToMarker(), QByteArray("***e"));
  }

  // A sender's write on a closed port fails to its caller (the event loop's error report).
  void sendOnAClosedPortFailsToTheCaller() {
    createWindows();
    QVERIFY(!session().port().connected());
    QVERIFY_THROWS_EXCEPTION(ZvError, session().sendEasyWaveKey(1, 1));
    QVERIFY_THROWS_EXCEPTION(ZvError, session().sendInfraredKey(0x0C, 1));
    QCOMPARE(session().write(QByteArray()), 0);
  }

  // --- faulty boxes -----------------------------------------------------------------

  void boxPulledMidHandshake_data() {
    QTest::addColumn<int>("afterBytes");
    QTest::newRow("after *D") << 2;
    QTest::newRow("inside *V") << 3;
    QTest::newRow("after *V") << 4;
    QTest::newRow("after *c?") << 7;
    QTest::newRow("after *E?") << 10;
  }
  void boxPulledMidHandshake() {
    QFETCH(int, afterBytes);
    BoxSimOptions options;
    options.unplugAfterBytes = afterBytes;
    startBox(options);
    createWindows();
    auto *serial = session().port().findChild<QSerialPort *>();
    QVERIFY(serial);
    // A hung-up port that stays open reports a read error over and over.
    int portErrors = 0;
    QObject watcher;
    connect(serial, &QSerialPort::errorOccurred, &watcher, [&portErrors](QSerialPort::SerialPortError e) {
      if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError) ++portErrors;
    });

    const QString port = box->portName();
    choosePort(port);  // returns: no hang
    QVERIFY(!session().handshaking());
    QTRY_VERIFY_WITH_TIMEOUT(!session().port().connected(), kBound);
    QCOMPARE(versionLabel(), QStringLiteral("not connected"));
    QCOMPARE(session().state().versionMajor, qint16(-1));
    QVERIFY(startPageShown());
    QVERIFY(!remoteButtonEnabled());
    QCOMPARE(linkNotice(), QStringLiteral("The connection to the box on %1 was lost: the box was unplugged or "
                                          "stopped working. Plug the box in again; the program then connects to "
                                          "it once more.")
                               .arg(port));
    // The closed port reports nothing further.
    const int errorsAtClose = portErrors;
    QTest::qWait(300);
    QCOMPARE(portErrors, errorsAtClose);
    QCOMPARE_LE(portErrors, 2);
  }

  // A box that streams its identification without end holds the window only until the
  // text's cap. The box answers "*V" between two bursts of its stream, so whether it is
  // then identified depends on what of the stream still waited unread; either way the
  // window ends in one clear state.
  void endlessIdentificationDoesNotFreeze() {
    BoxSimOptions options;
    options.endlessIdentification = true;
    connectToBox(options);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(session().state().deviceText.size(), 4096);
    QCOMPARE(shownWhole(part<QLabel>("deviceValueLabel")), QString::fromLatin1(session().state().deviceText));
    QVERIFY(!session().handshaking());
    if (session().port().connected()) {
      QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
      QVERIFY(configurationPageShown());
    } else {
      QCOMPARE(versionLabel(), QStringLiteral("not connected"));
      QVERIFY(startPageShown());
      QCOMPARE(session().state().versionMajor, qint16(-1));
    }
  }

  // --- start-up ------------------------------------------------------------------------

  void startsConnectedWithABoxOnTheBusFolder() {
    const QString bus = env->path(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
    box = std::make_unique<BoxSimulator>();
    QString error;
    QVERIFY2(box->plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    env->platform.ports = makeBusFolderPortEnumerator(bus);
    env->platform.makeUsbBackend = [bus] { return makeBusFolderWatcherBackend(bus); };

    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));

    QCOMPARE(part<QComboBox>("portList")->currentText(), box->portName());
    QVERIFY(session().port().connected());
    QVERIFY(part<LedLamp>("connectionLamp")->isLit());
    QVERIFY(configurationPageShown());
    QVERIFY(part<QWidget>("configurationPage")->isVisible());
    QVERIFY(remoteButtonEnabled());
    QVERIFY(part<QAction>("remoteAction")->isEnabled());
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
    QCOMPARE(part<QLabel>("firmwareValueLabel")->text(), QStringLiteral("V1.7"));
    QCOMPARE(deviceLabel(), QStringLiteral("Zuvanto for EasyWave"));
    QCOMPARE(receivedOnce(kHandshakeBytes.size()), kHandshakeBytes);
  }

  // The program itself with --demo: it opens the simulated box's port and keeps it.
  // Qt SerialPort marks an open port with a lock file that names the holder's process.
  void demoProgramOpensTheSimulatedBox() {
    const QString program = programPath();
    if (builtProgramDir().isEmpty() || !QFile::exists(program)) QSKIP("the program is not built beside the tests");
    QProcess run;
    startProgram(run, {QStringLiteral("--demo")}, env->path(QStringLiteral("home")));
    QVERIFY(run.waitForStarted(kBound));
    const QByteArray pid = QByteArray::number(run.processId());

    // The lock files this run of the program holds on a pseudo-terminal.
    auto portLocks = [&pid] {
      QStringList held;
      for (const QString &folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/tmp"),
                                    QStringLiteral("/var/tmp")}) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("LCK..*pts*")}, QDir::Files)) {
          QFile lock(dir.filePath(name));
          if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed() == pid) held << lock.fileName();
        }
      }
      return held;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!portLocks().isEmpty() || run.state() != QProcess::Running, kBound);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
    // A box that did not answer would have the port closed again after two header
    // time-outs (2 × (50 + 2020) ms from the open on); wait past them.
    QTest::qWait(2 * (50 + 2020) + 1000);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
    const QStringList locks = portLocks();
    QVERIFY(!locks.isEmpty());  // the handshake did not close the port again
    run.terminate();
    if (!run.waitForFinished(kBound)) {
      run.kill();
      run.waitForFinished(kBound);
    }
    // Ended by a signal, the program leaves its lock behind.
    for (const QString &lock : locks) QFile::remove(lock);
  }
};

QTEST_MAIN(TestLink)
#include "tst_link.moc"
