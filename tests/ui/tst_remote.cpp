// The remote window on the real windows, connected to a simulated box through the
// real port layer: mouse presses and releases on the real keys, and the bytes the
// box received.

#include <QAction>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "errorreport.h"
#include "ledlamp.h"
#include "remotewindow.h"
#include "switchtimefield.h"
#include "twostateslider.h"
#include "boxwindows.h"
#include "boxsessiontestaccess.h"
#include "mainwindowparts.h"

namespace {

template <class T>
T *remoteComponent(const QString &name) {
  T *c = remoteWindow() ? remoteWindow()->findChild<T *>(name) : nullptr;
  if (!c) qFatal("remote component %s missing", qPrintable(name));
  return c;
}

QToolButton *key(int n) { return remoteComponent<QToolButton>(QStringLiteral("keyButton%1").arg(n)); }
QPushButton *ext() { return remoteComponent<QPushButton>(QStringLiteral("extraContactButton")); }
LedLamp *lamp() { return remoteComponent<LedLamp>(QStringLiteral("lamp")); }
QLabel *channelLabel() { return remoteComponent<QLabel>(QStringLiteral("channelLabel")); }
QLabel *addressLabel() { return remoteComponent<QLabel>(QStringLiteral("addressLabel")); }
// The channel-area button that is down (1..4); 0 for none, -1 for more than one.
int downChannelArea() {
  int down = 0;
  for (int n = 1; n <= 4; ++n)
    if (remoteComponent<QToolButton>(QStringLiteral("channelAreaButton%1").arg(n))->isChecked()) down = down ? -1 : n;
  return down;
}
TwoStateSlider *slider() { return remoteComponent<TwoStateSlider>(QStringLiteral("remoteKindSlider")); }

// The tables' "mouseButton" column: a mouse button, or one of these keyboard keys on
// the key that has the focus.
constexpr int SpaceKey = 0, ReturnKey = -1, EnterKey = -2;

void sendKey(QWidget *widget, QEvent::Type type, int input, bool autoRepeat = false) {
  const Qt::Key k = input == SpaceKey ? Qt::Key_Space : input == ReturnKey ? Qt::Key_Return : Qt::Key_Enter;
  QKeyEvent event(type, k, input == EnterKey ? Qt::KeypadModifier : Qt::NoModifier, QString(), autoRepeat);
  QApplication::sendEvent(widget, &event);
}

void pressWith(QWidget *widget, int input) {
  if (input > 0)
    QTest::mousePress(widget, Qt::MouseButton(input));
  else
    sendKey(widget, QEvent::KeyPress, input);
}

void releaseWith(QWidget *widget, int input) {
  if (input > 0)
    QTest::mouseRelease(widget, Qt::MouseButton(input));
  else
    sendKey(widget, QEvent::KeyRelease, input);
}

const QColor EasyWaveOn(0, 118, 236), EasyWaveOff(7, 56, 129);
const QColor InfraredOn(255, 0, 0), InfraredOff(94, 0, 0);
const QColor ExtGreen(0, 255, 0);

}  // namespace

class TestRemote : public QObject {
  Q_OBJECT

  std::unique_ptr<BoxWindows> w;

  bool startWith(bool realClock = false, const QByteArray &language = "en") {
    w = std::make_unique<BoxWindows>();
    w->language = language;
    if (!w->start({}, realClock)) return false;
    mainComponent<QAction>("remoteAction")->trigger();
    return QTest::qWaitForWindowExposed(remoteWindow());
  }

  void chooseLayout(bool infrared) {
    if (slider()->isChecked() == infrared) QTest::mouseClick(slider(), Qt::LeftButton);
  }
  void chooseArea(int n) {
    QTest::mouseClick(remoteComponent<QToolButton>(QStringLiteral("channelAreaButton%1").arg(n)), Qt::LeftButton);
  }
  // Clicks the main window's address button; the "*a" it sends is not part of the case.
  void chooseAddress(int n) {
    QTest::mouseClick(mainComponent<QToolButton>(QByteArray("addressButton" + QByteArray::number(n)).constData()),
                      Qt::LeftButton);
    w->takeSent();
  }
  void setSwitchTime(int ms) {
    auto *field = mainComponent<SwitchTimeField>("switchTimeBox");
    field->setValue(ms);
    field->settleNow();  // its "*E" is not part of these cases
  }

 private slots:
  void cleanup() { w.reset(); }

  void startState();
  void keyPressAndRelease_data();
  void keyPressAndRelease();
  void infraredKeyTable_data();
  void infraredKeyTable();
  void channelAreaFourHidesLastKeys_data();
  void channelAreaFourHidesLastKeys();
  void sliderKeepsChannelArea();
  void extraContact_data();
  void extraContact();
  void whileCommunicating_data();
  void whileCommunicating();
  void addressLabelFollowsAddressButtons();
  void closedPortReportsAndPutsLampOut_data();
  void closedPortReportsAndPutsLampOut();
  void translatedOnceAtCreation();
  void smallScreenAtScaleTwoCutsNothingAtTheRightEdge();
};

void TestRemote::startState() {
  QVERIFY(startWith());
  QVERIFY(remoteWindow()->isVisible());
  QCOMPARE(remoteWindow()->size(), QSize(248, 460));
  QCOMPARE(remoteWindow()->windowTitle(), QStringLiteral("Remote for EasyWave"));
  QVERIFY(slider()->isChecked());
  QCOMPARE(slider()->text(), QStringLiteral("EasyWave"));
  QCOMPARE(downChannelArea(), 1);
  QCOMPARE(channelLabel()->text(), QStringLiteral("Channel: 0 to 3"));
  QVERIFY(channelLabel()->isVisible());
  QVERIFY(!addressLabel()->isVisible());
  QVERIFY(!lamp()->isLit());
  QCOMPARE(lamp()->offColor(), EasyWaveOff);
  QCOMPARE(lamp()->onColor(), EasyWaveOn);
  for (int n = 1; n <= 16; ++n) QVERIFY2(key(n)->isVisible(), qPrintable(QString::number(n)));
  QCOMPARE(key(1)->accessibleName(), QStringLiteral("Channel 0, button A, ON"));
  QCOMPARE(key(6)->accessibleName(), QStringLiteral("Channel 1, button B, OFF"));
  QCOMPARE(key(16)->accessibleName(), QStringLiteral("Channel 3, button D, OFF"));
  QCOMPARE(ext()->text(), QStringLiteral("EXT"));

  // Modeless, centred over the main window; closing only hides it.
  QVERIFY(!remoteWindow()->isModal());
  // (centres of rectangles of even size lie between pixels, hence the one-pixel leeway)
  const QPoint offCentre = remoteWindow()->frameGeometry().center() - mainWindow()->frameGeometry().center();
  QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
           qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
  QPointer<RemoteWindow> remote = remoteWindow();
  remoteWindow()->close();
  QVERIFY(remote && !remote->isVisible());
  mainComponent<QAction>("remoteAction")->trigger();
  QVERIFY(QTest::qWaitForWindowExposed(remoteWindow()));
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());
}

void TestRemote::keyPressAndRelease_data() {
  QTest::addColumn<bool>("infrared");
  QTest::addColumn<int>("area");     // channel-area button 1..4
  QTest::addColumn<int>("address");  // the main window's address button 1..4
  QTest::addColumn<int>("key");      // keyButton1..keyButton16
  QTest::addColumn<int>("mouseButton");
  QTest::addColumn<QByteArray>("pressed");

  const int left = Qt::LeftButton, right = Qt::RightButton, middle = Qt::MiddleButton;
  // EasyWave: channel = area * 4 + row, button = column; the address plays no part.
  QTest::newRow("EasyWave area 1 keyButton1") << false << 1 << 1 << 1 << left << QByteArray("*t\x00\x00", 4);
  QTest::newRow("EasyWave area 3 keyButton7") << false << 3 << 1 << 7 << left << QByteArray("*t\x09\x02");
  QTest::newRow("EasyWave area 3 keyButton7 right") << false << 3 << 1 << 7 << right << QByteArray("*t\x09\x02");
  QTest::newRow("EasyWave area 4 keyButton14") << false << 4 << 1 << 14 << left << QByteArray("*t\x0F\x01");
  QTest::newRow("EasyWave area 2 keyButton16") << false << 2 << 1 << 16 << left << QByteArray("*t\x07\x03");
  QTest::newRow("EasyWave area 2 keyButton5 address 3")
      << false << 2 << 3 << 5 << middle << QByteArray("*t\x05\x00", 4);
  // Infrared: the address byte of the address button that is down, the key's code.
  QTest::newRow("infrared area 2 address 3 keyButton1") << true << 2 << 3 << 1 << left << QByteArray("*i\x0E\x13");
  QTest::newRow("infrared area 2 address 3 keyButton2") << true << 2 << 3 << 2 << left << QByteArray("*i\x0E\x12");
  QTest::newRow("infrared area 2 address 3 keyButton2 right")
      << true << 2 << 3 << 2 << right << QByteArray("*i\x0E\x12");
  QTest::newRow("infrared area 2 address 3 keyButton1 middle")
      << true << 2 << 3 << 1 << middle << QByteArray("*i\x0E\x13");
  QTest::newRow("infrared area 1 address 1 keyButton1") << true << 1 << 1 << 1 << left << QByteArray("*i\x0C\x01");
  QTest::newRow("infrared area 1 address 1 keyButton3") << true << 1 << 1 << 3 << left << QByteArray("*i\x0C\x05");
  QTest::newRow("infrared area 1 address 2 keyButton2") << true << 1 << 2 << 2 << left << QByteArray("*i\x0D\x00", 4);
  QTest::newRow("infrared area 3 address 2 keyButton16") << true << 3 << 2 << 16 << left << QByteArray("*i\x0D\x30");
  QTest::newRow("infrared area 4 address 4 keyButton13") << true << 4 << 4 << 13 << right << QByteArray("*i\x0F\x3F");
  QTest::newRow("infrared area 4 address 4 keyButton14") << true << 4 << 4 << 14 << left << QByteArray("*i\x0F\x3E");
  // The keyboard's keys on a key that has the focus: the same bytes.
  QTest::newRow("EasyWave area 3 keyButton7 Space") << false << 3 << 1 << 7 << SpaceKey << QByteArray("*t\x09\x02");
  QTest::newRow("EasyWave area 4 keyButton14 Return") << false << 4 << 1 << 14 << ReturnKey << QByteArray("*t\x0F\x01");
  QTest::newRow("infrared area 2 address 3 keyButton2 Enter")
      << true << 2 << 3 << 2 << EnterKey << QByteArray("*i\x0E\x12");
}

void TestRemote::keyPressAndRelease() {
  QFETCH(bool, infrared);
  QFETCH(int, area);
  QFETCH(int, address);
  QFETCH(int, key);
  QFETCH(int, mouseButton);
  QFETCH(QByteArray, pressed);

  QVERIFY(startWith());
  chooseAddress(address);
  chooseLayout(infrared);
  chooseArea(area);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());

  pressWith(::key(key), mouseButton);
  QCOMPARE(w->takeSent().toHex(' '), pressed.toHex(' '));
  QVERIFY(lamp()->isLit());
  // Drawn down by the left mouse button and the keyboard; the other buttons are not the key's own.
  QCOMPARE(::key(key)->isDown(), mouseButton <= 0 || mouseButton == Qt::LeftButton);
  QCOMPARE(lamp()->currentColor(), infrared ? InfraredOn : EasyWaveOn);
  if (mouseButton <= 0) {
    // A held keyboard key repeats itself as release and press: the key stays down.
    sendKey(::key(key), QEvent::KeyRelease, mouseButton, true);
    sendKey(::key(key), QEvent::KeyPress, mouseButton, true);
    QCOMPARE(w->takeSent().toHex(' '), QByteArray());
    QVERIFY(lamp()->isLit());
  }

  releaseWith(::key(key), mouseButton);
  QCOMPARE(w->takeSent(), QByteArray("**"));
  QVERIFY(!lamp()->isLit());
  QVERIFY(!::key(key)->isDown());
  QCOMPARE(lamp()->currentColor(), infrared ? InfraredOff : EasyWaveOff);
  if (mouseButton <= 0) return;
  const auto button = Qt::MouseButton(mouseButton);

  // A double click comes as press, release, press, double-click event, release:
  // two key presses, each with its release.
  QTest::mouseClick(::key(key), button);
  QTest::mousePress(::key(key), button);
  const QPointF centre = QRectF(::key(key)->rect()).center();
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, centre, ::key(key)->mapToGlobal(centre), button, button,
                          Qt::NoModifier);
  QApplication::sendEvent(::key(key), &doubleClick);
  QTest::mouseRelease(::key(key), button);
  QCOMPARE(w->takeSent().toHex(' '), (pressed + "**" + pressed + "**").toHex(' '));
  QVERIFY(!lamp()->isLit());
}

void TestRemote::infraredKeyTable_data() {
  QTest::addColumn<int>("area");
  QTest::addColumn<QList<int>>("codes");  // keyButton1..keyButton16; -1: the key is hidden
  QTest::newRow("area 1") << 1 << QList<int>{1, 0, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16};
  QTest::newRow("area 2") << 2 << QList<int>{19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30, 33, 32};
  QTest::newRow("area 3") << 3 << QList<int>{35, 34, 37, 36, 39, 38, 41, 40, 43, 42, 45, 44, 47, 46, 49, 48};
  QTest::newRow("area 4") << 4 << QList<int>{51, 50, 53, 52, 55, 54, 57, 56, 59, 58, 61, 60, 63, 62, -1, -1};
}

void TestRemote::infraredKeyTable() {
  // Every key of the area, pressed and released in turn, with address button 2 down.
  QFETCH(int, area);
  QFETCH(QList<int>, codes);
  QVERIFY(startWith());
  chooseAddress(2);
  chooseLayout(true);
  chooseArea(area);
  QByteArray expected;
  for (int n = 1; n <= 16; ++n) {
    const int code = codes[n - 1];
    QCOMPARE(key(n)->isVisible(), code >= 0);
    if (code < 0) continue;
    // A screen reader says what the key sends.
    QCOMPARE(key(n)->accessibleName(), QStringLiteral("Infrared code %1, %2").arg(code).arg(n % 2 ? "ON" : "OFF"));
    QTest::mouseClick(key(n), Qt::LeftButton);
    expected += QByteArray("*i\x0D") + char(code) + "**";
  }
  QCOMPARE(w->takeSent().toHex(' '), expected.toHex(' '));
}

void TestRemote::channelAreaFourHidesLastKeys_data() {
  QTest::addColumn<bool>("infrared");
  QTest::addColumn<QByteArray>("button14InArea4");
  QTest::addColumn<QByteArray>("button15InArea1");
  QTest::addColumn<QByteArray>("button16InArea1");

  QTest::newRow("EasyWave") << false << QByteArray("*t\x0F\x01") << QByteArray("*t\x03\x02")
                            << QByteArray("*t\x03\x03");
  QTest::newRow("infrared") << true << QByteArray("*i\x0C\x3E") << QByteArray("*i\x0C\x11") << QByteArray("*i\x0C\x10");
}

void TestRemote::channelAreaFourHidesLastKeys() {
  QFETCH(bool, infrared);
  QFETCH(QByteArray, button14InArea4);
  QFETCH(QByteArray, button15InArea1);
  QFETCH(QByteArray, button16InArea1);

  QVERIFY(startWith());
  chooseLayout(infrared);
  chooseArea(4);
  QVERIFY(!key(15)->isVisible());
  QVERIFY(!key(16)->isVisible());
  QVERIFY(key(14)->isVisible());
  QCOMPARE(channelLabel()->text(), QStringLiteral("Channel: 12 to 15"));
  QTest::mouseClick(key(14), Qt::LeftButton);
  QCOMPARE(w->takeSent().toHex(' '), (button14InArea4 + "**").toHex(' '));

  chooseArea(1);
  QVERIFY(key(15)->isVisible());
  QVERIFY(key(16)->isVisible());
  QCOMPARE(channelLabel()->text(), QStringLiteral("Channel: 0 to 3"));
  QTest::mouseClick(key(15), Qt::LeftButton);
  QTest::mouseClick(key(16), Qt::LeftButton);
  QCOMPARE(w->takeSent().toHex(' '), (button15InArea1 + "**" + button16InArea1 + "**").toHex(' '));
}

void TestRemote::sliderKeepsChannelArea() {
  QVERIFY(startWith());
  chooseArea(2);
  QCOMPARE(channelLabel()->text(), QStringLiteral("Channel: 4 to 7"));
  QCOMPARE(downChannelArea(), 2);

  chooseLayout(true);
  QCOMPARE(slider()->text(), QStringLiteral("Infrared"));
  QCOMPARE(downChannelArea(), 2);
  QCOMPARE(channelLabel()->text(), QStringLiteral("Channel: 4 to 7"));
  QVERIFY(addressLabel()->isVisible());
  QCOMPARE(lamp()->currentColor(), InfraredOff);
  QTest::mouseClick(key(1), Qt::LeftButton);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray("*i\x0C\x13**").toHex(' '));

  chooseLayout(false);
  QCOMPARE(slider()->text(), QStringLiteral("EasyWave"));
  QCOMPARE(channelLabel()->text(), QStringLiteral("Channel: 4 to 7"));
  QVERIFY(!addressLabel()->isVisible());
  QCOMPARE(lamp()->currentColor(), EasyWaveOff);
  QTest::mouseClick(key(1), Qt::LeftButton);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray("*t\x04\x00**", 6).toHex(' '));
}

void TestRemote::extraContact_data() {
  QTest::addColumn<bool>("infrared");
  QTest::addColumn<int>("address");
  QTest::addColumn<int>("switchTime");
  QTest::addColumn<int>("mouseButton");
  QTest::addColumn<bool>("realClock");
  QTest::addColumn<QByteArray>("pressed");

  QTest::newRow("EasyWave 100 ms") << false << 1 << 100 << int(Qt::LeftButton) << false << QByteArray("*e");
  QTest::newRow("EasyWave 10000 ms right") << false << 2 << 10000 << int(Qt::RightButton) << false << QByteArray("*e");
  QTest::newRow("infrared address 1 10000 ms")
      << true << 1 << 10000 << int(Qt::LeftButton) << false << QByteArray("*i\x0C\x02");
  QTest::newRow("infrared address 4 1000 ms")
      << true << 4 << 1000 << int(Qt::LeftButton) << false << QByteArray("*i\x0F\x02");
  QTest::newRow("EasyWave 300 ms real clock") << false << 1 << 300 << int(Qt::LeftButton) << true << QByteArray("*e");
  QTest::newRow("EasyWave 1000 ms Space") << false << 1 << 1000 << SpaceKey << false << QByteArray("*e");
  QTest::newRow("infrared address 2 100 ms Return")
      << true << 2 << 100 << ReturnKey << false << QByteArray("*i\x0D\x02");
}

void TestRemote::extraContact() {
  QFETCH(bool, infrared);
  QFETCH(int, address);
  QFETCH(int, switchTime);
  QFETCH(int, mouseButton);
  QFETCH(bool, realClock);
  QFETCH(QByteArray, pressed);

  QVERIFY(startWith(realClock));
  chooseAddress(address);
  chooseLayout(infrared);
  setSwitchTime(switchTime);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());

  // What the hold looks like from inside: the lamp and the bytes the box has.
  bool heldLit = false;
  QColor heldColour;
  QByteArray sentDuringHold;
  quint64 sleptBefore = 0;
  if (!realClock) {
    sleptBefore = w->ticks->totalSlept();
    w->ticks->onSleep = [&](quint32) {
      if (!sentDuringHold.isEmpty()) return;
      heldLit = lamp()->isLit();
      heldColour = lamp()->currentColor();
      w->box->waitForReceived(int(pressed.size()), 10000);
      sentDuringHold = w->box->received();
    };
  }
  QElapsedTimer held;
  held.start();
  pressWith(ext(), mouseButton);
  const qint64 heldMs = held.elapsed();
  if (realClock) {
    // The tick counter counts whole milliseconds, so the hold may end up to 1 ms
    // before the elapsed timer's finer reading reaches the switch time.
    QVERIFY2(heldMs >= switchTime - 1, qPrintable(QString::number(heldMs)));
  } else {
    w->ticks->onSleep = nullptr;
    QVERIFY(w->ticks->totalSlept() - sleptBefore >= quint64(switchTime));
    QVERIFY(heldLit);
    QCOMPARE(heldColour, ExtGreen);
    QCOMPARE(sentDuringHold.toHex(' '), pressed.toHex(' '));  // no "**" during the hold
  }
  // After the hold: the layout's on colour is back and the lamp is out.
  QVERIFY(!lamp()->isLit());
  QCOMPARE(lamp()->onColor(), infrared ? InfraredOn : EasyWaveOn);
  QCOMPARE(w->takeSent().toHex(' '), pressed.toHex(' '));

  releaseWith(ext(), mouseButton);
  QCOMPARE(w->takeSent(), QByteArray("**"));
  QVERIFY(!lamp()->isLit());

  // The next key lights in the layout's colour again.
  QTest::mousePress(key(3), Qt::LeftButton);
  QVERIFY(lamp()->isLit());
  QCOMPARE(lamp()->currentColor(), infrared ? InfraredOn : EasyWaveOn);
  QTest::mouseRelease(key(3), Qt::LeftButton);
}

void TestRemote::whileCommunicating_data() {
  QTest::addColumn<bool>("infrared");
  QTest::newRow("EasyWave") << false;
  QTest::newRow("infrared") << true;
}

void TestRemote::whileCommunicating() {
  QFETCH(bool, infrared);
  QVERIFY(startWith());
  chooseLayout(infrared);
  const quint64 sleptBefore = w->ticks->totalSlept();

  BoxSessionTestAccess::holdHandshake(session(), true);
  // A key lights the lamp but sends nothing; its release still sends "**".
  QTest::mousePress(key(3), Qt::RightButton);
  QVERIFY(lamp()->isLit());
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());
  QTest::mouseRelease(key(3), Qt::RightButton);
  QVERIFY(!lamp()->isLit());
  QCOMPARE(w->takeSent(), QByteArray("**"));
  // EXT does nothing at all: no lamp, no command, no hold; its release sends "**".
  QTest::mousePress(ext(), Qt::LeftButton);
  QVERIFY(!lamp()->isLit());
  QCOMPARE(lamp()->onColor(), infrared ? InfraredOn : EasyWaveOn);
  QCOMPARE(w->ticks->totalSlept(), sleptBefore);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());
  QTest::mouseRelease(ext(), Qt::LeftButton);
  QCOMPARE(w->takeSent(), QByteArray("**"));
  BoxSessionTestAccess::holdHandshake(session(), false);
}

void TestRemote::addressLabelFollowsAddressButtons() {
  // The label names the address the infrared keys send to.
  QVERIFY(startWith());
  chooseLayout(true);
  QCOMPARE(addressLabel()->text(), QStringLiteral("Address: 1"));
  QCOMPARE(addressLabel()->toolTip(), QStringLiteral("Infrared Address"));
  chooseAddress(3);  // while the remote window is open
  QCOMPARE(addressLabel()->text(), QStringLiteral("Address: 3"));
  QTest::mouseClick(key(1), Qt::LeftButton);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray("*i\x0E\x01**").toHex(' '));

  remoteWindow()->close();
  chooseAddress(4);
  mainComponent<QAction>("remoteAction")->trigger();
  QVERIFY(QTest::qWaitForWindowExposed(remoteWindow()));
  QCOMPARE(addressLabel()->text(), QStringLiteral("Address: 4"));
}

void TestRemote::closedPortReportsAndPutsLampOut_data() {
  QTest::addColumn<QByteArray>("language");
  QTest::addColumn<bool>("everConnected");  // false: no port was ever chosen
  QTest::addColumn<QString>("report");
  QTest::newRow("box pulled") << QByteArray("en") << true << "No box is connected.";
  QTest::newRow("no box ever, German") << QByteArray("de") << false << "Es ist keine Box angeschlossen.";
}

void TestRemote::closedPortReportsAndPutsLampOut() {
  // Without a port every send fails; the failure goes to the error report, and
  // neither the lamp nor the key stays on: the report takes the mouse button's
  // release, so a key drawn down would stay down.
  QFETCH(QByteArray, language);
  QFETCH(bool, everConnected);
  QFETCH(QString, report);
  QVERIFY(startWith(false, language));
  chooseLayout(true);
  session().port().close();
  if (!everConnected) session().port().setPortName(QString());
  QStringList reports;
  const ErrorPresenter previous = setErrorPresenter([&](const QString &text) { reports << text; });
  QTest::mousePress(key(1), Qt::LeftButton);
  QCOMPARE(reports, QStringList{report});
  QVERIFY(!lamp()->isLit());
  QVERIFY(!key(1)->isDown());
  QTest::mouseRelease(key(1), Qt::LeftButton);
  QCOMPARE(reports, QStringList(2, report));
  QVERIFY(!lamp()->isLit());
  const quint64 sleptBefore = w->ticks->totalSlept();
  QTest::mousePress(ext(), Qt::LeftButton);
  QCOMPARE(reports, QStringList(3, report));
  QCOMPARE(w->ticks->totalSlept(), sleptBefore);
  QVERIFY(!lamp()->isLit());
  QVERIFY(!ext()->isDown());
  QCOMPARE(lamp()->onColor(), InfraredOn);
  setErrorPresenter(previous);
  QCOMPARE(w->box->received(), QByteArray());
}

void TestRemote::translatedOnceAtCreation() {
  // The window takes the language chosen at start-up, its run-time texts too, and
  // keeps it when the main window's language changes.
  QVERIFY(startWith(false, "de"));
  QCOMPARE(remoteWindow()->windowTitle(), QStringLiteral("Fernbedienung für EasyWave"));
  QCOMPARE(addressLabel()->toolTip(), QStringLiteral("Infrarot-Adresse"));
  chooseLayout(true);
  QCOMPARE(slider()->text(), QStringLiteral("Infrarot"));
  chooseArea(2);
  QCOMPARE(channelLabel()->text(), QStringLiteral("Kanal: 4 bis 7"));
  chooseAddress(3);
  QCOMPARE(addressLabel()->text(), QStringLiteral("Adresse: 3"));

  chooseLanguage("englishAction");
  QCOMPARE(program().language().language(), QStringLiteral("en"));
  QCOMPARE(remoteWindow()->windowTitle(), QStringLiteral("Fernbedienung für EasyWave"));
  QCOMPARE(slider()->text(), QStringLiteral("Infrarot"));
  QCOMPARE(channelLabel()->text(), QStringLiteral("Kanal: 4 bis 7"));
}

QTEST_MAIN(TestRemote)
#include "tst_remote.moc"

// Run as tst_remote_scale2: at scale 2 on a 1024x768 screen the window is higher than
// the room it has, and scrolls up and down; it is wider by the scroll bar, so that its
// right edge, the lamp's column, is not cut off behind a second scroll bar.
void TestRemote::smallScreenAtScaleTwoCutsNothingAtTheRightEdge() {
  if (qEnvironmentVariable("QT_SCALE_FACTOR") != u"2") QSKIP("runs as tst_remote_scale2, at scale 2 on a small screen");
  QVERIFY(startWith());
  const QSize room = remoteWindow()->screen()->availableGeometry().size();
  QCOMPARE(room, QSize(512, 384));
  auto *scroll = remoteWindow()->findChild<QScrollArea *>(QStringLiteral("contentScrollArea"));
  QVERIFY(scroll && scroll->widget());
  QCOMPARE(remoteWindow()->height(), 384);
  QVERIFY(scroll->verticalScrollBar()->isVisible());
  QVERIFY(!scroll->horizontalScrollBar()->isVisible());
  QCOMPARE(scroll->viewport()->width(), scroll->widget()->width());
  const QRect lampInView(lamp()->mapTo(scroll->viewport(), QPoint(0, 0)), lamp()->size());
  QVERIFY(scroll->viewport()->rect().contains(lampInView));
}
