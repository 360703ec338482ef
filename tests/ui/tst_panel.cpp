// The settings panel of the configuration page on the real main window, connected
// to a simulated box through the real port layer: clicks, keys and typing on the
// real controls, and the bytes the box received.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include "errorreport.h"
#include "boxrules.h"
#include "boxwindows.h"
#include "switchtimefield.h"
#include "boxsessiontestaccess.h"
#include "mainwindowparts.h"

namespace {

QCheckBox *compatible() { return mainComponent<QCheckBox>("qelCompatibleBox"); }
SwitchTimeField *switchTime() { return mainComponent<SwitchTimeField>("switchTimeBox"); }
QToolButton *addressButton(int n) {
  return mainComponent<QToolButton>(QByteArray("addressButton" + QByteArray::number(n)).constData());
}

int downAddressButton() {
  int down = 0;
  for (int n = 1; n <= 4; ++n)
    if (addressButton(n)->isChecked()) down = down ? -1 : n;  // -1: more than one is down
  return down;
}

// The four address buttons and their label are enabled alike; -1 when they differ.
int addressControlsEnabled() {
  const bool label = mainComponent<QLabel>("infraredAddressLabel")->isEnabled();
  for (int n = 1; n <= 4; ++n)
    if (addressButton(n)->isEnabled() != label) return -1;
  return label ? 1 : 0;
}

// The colour of the compatible-mode indicator a quarter inside its top left corner: the
// ticked picture is a green square there, the unticked one a white one.
QColor compatibleIndicatorColour() {
  QCheckBox *box = compatible();
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  const QImage picture = box->grab().toImage();
  const QPoint quarter = indicator.topLeft() + QPoint(indicator.width() / 4, indicator.height() / 4);
  return picture.pixelColor(quarter * picture.devicePixelRatio());
}

void clickCompatible() {
  // Inside the indicator, so the click lands on the part that toggles.
  QTest::mouseClick(compatible(), Qt::LeftButton, {}, QPoint(10, compatible()->height() / 2));
}

QPoint spinButtonCentre(QSpinBox *spin, QStyle::SubControl part) {
  QStyleOptionSpinBox opt;
  opt.initFrom(spin);
  opt.subControls = QStyle::SC_All;
  opt.frame = spin->hasFrame();
  opt.buttonSymbols = spin->buttonSymbols();
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, part, spin).center();
}

// Watches the switch-time field: when it settles, notes how long after `since` that
// was and what the box had received until then (the main window sends the settled
// time first, so it is the last thing received).
class SettleWatch : public QObject {
 public:
  SettleWatch(BoxWindows &windows, SwitchTimeField *field) : w(windows) {
    connect(field, &SwitchTimeField::settled, this, [this] {
      if (fired) return;
      fired = true;
      firedAfterMs = since.elapsed();
      sentUntil = w.takeSent();
    });
  }
  BoxWindows &w;
  QElapsedTimer since;
  bool fired = false;
  qint64 firedAfterMs = -1;
  QByteArray sentUntil;
};

}  // namespace

class TestPanel : public QObject {
  Q_OBJECT

  std::unique_ptr<BoxWindows> w;

  bool startWith(const BoxSimOptions &options) {
    w = std::make_unique<BoxWindows>();
    return w->start(options);
  }

  // After the last change the box gets `expected`, not before 2 s and as the only
  // command; the caller started watch.since before that change.
  void expectDebounced(SettleWatch &watch, const QByteArray &expected) {
    QTRY_VERIFY_WITH_TIMEOUT(watch.fired, 15000);
    QVERIFY2(watch.firedAfterMs >= 2000, qPrintable(QString::number(watch.firedAfterMs)));
    QCOMPARE(watch.sentUntil.toHex(' '), expected.toHex(' '));
    QCOMPARE(w->takeSent().toHex(' '), QByteArray());
    QVERIFY(!switchTime()->isSettling());
  }

 private slots:
  void cleanup() { w.reset(); }

  void compatibleModeClick_data();
  void compatibleModeClick();
  void addressClick_data();
  void addressClick();
  void addressSurvivesReconnect();
  void addressArrowsMoveTheFocusOnly();
  void switchTimeOffersWhatTheBoxTakes();
  void switchTimeQuickSteps();
  void switchTimeDebounceRestarts();
  void switchTimeKeysAndWheel_data();
  void switchTimeKeysAndWheel();
  void switchTimeTyped_data();
  void switchTimeTyped();
  void switchTimePendingSentBeforeTheEnd_data();
  void switchTimePendingSentBeforeTheEnd();
  void switchTimeFromHandshake_data();
  void switchTimeFromHandshake();
  void switchTimeAfterCloseReportsError();
};

void TestPanel::compatibleModeClick_data() {
  QTest::addColumn<int>("boxMode");  // what the box reports in the handshake
  QTest::addColumn<bool>("communication");
  QTest::addColumn<bool>("spaceKey");  // the space key instead of the mouse
  QTest::addColumn<QByteArray>("sent");
  QTest::addColumn<bool>("tickedAfter");
  QTest::addColumn<int>("enabledAfter");

  QTest::newRow("tick") << 0 << false << false << QByteArray("*c\x01", 3) << true << 0;
  QTest::newRow("untick") << 1 << false << false << QByteArray("*c\x00", 3) << false << 1;
  QTest::newRow("tick by space key") << 0 << false << true << QByteArray("*c\x01", 3) << true << 0;
  // Refused while a handshake runs: the new state stays on screen, nothing else changes.
  QTest::newRow("refused while communicating") << 0 << true << false << QByteArray() << true << 1;
  QTest::newRow("refused untick") << 1 << true << false << QByteArray() << false << 0;
}

void TestPanel::compatibleModeClick() {
  QFETCH(int, boxMode);
  QFETCH(bool, communication);
  QFETCH(bool, spaceKey);
  QFETCH(QByteArray, sent);
  QFETCH(bool, tickedAfter);
  QFETCH(int, enabledAfter);

  BoxSimOptions options;
  options.compatible = quint8(boxMode);
  QVERIFY(startWith(options));
  // The handshake shows the box's mode with the enabling rule and sends nothing back.
  QCOMPARE(compatible()->isChecked(), boxMode == 1);
  QCOMPARE(addressControlsEnabled(), boxMode == 1 ? 0 : 1);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());

  BoxSessionTestAccess::holdHandshake(session(), communication);
  if (spaceKey)
    QTest::keyClick(compatible(), Qt::Key_Space);
  else
    clickCompatible();
  BoxSessionTestAccess::holdHandshake(session(), false);

  QCOMPARE(w->takeSent().toHex(' '), sent.toHex(' '));
  QCOMPARE(compatible()->isChecked(), tickedAfter);
  QCOMPARE(compatibleIndicatorColour(), tickedAfter ? QColor(0x2e, 0x7d, 0x32) : QColor(Qt::white));
  QCOMPARE(addressControlsEnabled(), enabledAfter);
}

void TestPanel::addressClick_data() {
  QTest::addColumn<int>("boxMode");
  QTest::addColumn<bool>("communication");
  QTest::addColumn<QList<int>>("clicks");
  QTest::addColumn<QByteArray>("sent");
  QTest::addColumn<int>("downAfter");

  QTest::newRow("3 twice") << 0 << false << QList<int>{3, 3} << QByteArray("*a\x0E*a\x0E") << 3;
  QTest::newRow("each in turn") << 0 << false << QList<int>{1, 2, 3, 4} << QByteArray("*a\x0C*a\x0D*a\x0E*a\x0F") << 4;
  QTest::newRow("1 already down") << 0 << false << QList<int>{1} << QByteArray("*a\x0C") << 1;
  // Disabled by the compatible mode: the click does not reach the button.
  QTest::newRow("compatible mode ticked") << 1 << false << QList<int>{3} << QByteArray() << 1;
  // The button goes down, but nothing is sent while a handshake runs.
  QTest::newRow("while communicating") << 0 << true << QList<int>{2} << QByteArray() << 2;
}

void TestPanel::addressClick() {
  QFETCH(int, boxMode);
  QFETCH(bool, communication);
  QFETCH(QList<int>, clicks);
  QFETCH(QByteArray, sent);
  QFETCH(int, downAfter);

  BoxSimOptions options;
  options.compatible = quint8(boxMode);
  QVERIFY(startWith(options));
  QCOMPARE(downAddressButton(), 1);

  BoxSessionTestAccess::holdHandshake(session(), communication);
  for (int n : clicks) QTest::mouseClick(addressButton(n), Qt::LeftButton);
  BoxSessionTestAccess::holdHandshake(session(), false);

  QCOMPARE(w->takeSent().toHex(' '), sent.toHex(' '));
  QCOMPARE(downAddressButton(), downAfter);
}

void TestPanel::addressSurvivesReconnect() {
  // The box's address is never read back: after a close and a new handshake the
  // button chosen in this run is still down, and the handshake sends no address.
  QVERIFY(startWith({}));
  QTest::mouseClick(addressButton(3), Qt::LeftButton);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray("*a\x0E").toHex(' '));

  choosePortAgain();  // the same port again: close, then a fresh handshake
  QVERIFY(session().port().connected());
  auto *pager = mainComponent<QTabWidget>("pages");
  QCOMPARE(pager->currentWidget()->objectName(), QStringLiteral("configurationPage"));
  QCOMPARE(downAddressButton(), 3);
  QCOMPARE(w->takeSent(), QByteArray("*D*V*c?*E?"));
}

void TestPanel::addressArrowsMoveTheFocusOnly() {
  // From address 1 to 4 by the arrows: the box gets no address on the way, and the
  // one the user settles on once, with Space.
  QVERIFY(startWith({}));
  for (int n = 1; n <= 4; ++n)
    QCOMPARE(addressButton(n)->accessibleName(), QStringLiteral("Infrared address %1").arg(n));
  mainWindow()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
  addressButton(1)->setFocus(Qt::TabFocusReason);
  for (Qt::Key arrow : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right})
    QTest::keyClick(QApplication::focusWidget(), arrow);
  QVERIFY(addressButton(4)->hasFocus());
  QTest::keyClick(addressButton(4), Qt::Key_Left);
  QVERIFY(addressButton(3)->hasFocus());
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());
  QCOMPARE(downAddressButton(), 1);
  QTest::keyClick(addressButton(3), Qt::Key_Space);
  QCOMPARE(w->takeSent().toHex(' '), QByteArray("*a\x0E").toHex(' '));
  QCOMPARE(downAddressButton(), 3);
}

// The field's bounds and step are the box's, whatever the design says.
void TestPanel::switchTimeOffersWhatTheBoxTakes() {
  QVERIFY(startWith({}));
  QCOMPARE(switchTime()->minimum(), boxrules::MinSwitchTimeMs);
  QCOMPARE(switchTime()->maximum(), boxrules::MaxSwitchTimeMs);
  QCOMPARE(switchTime()->singleStep(), boxrules::SwitchTimeStepMs);
  QCOMPARE(switchTime()->value(), 1000);
}

void TestPanel::switchTimeQuickSteps() {
  // Three quick clicks on the up arrow: one command, 2 s after the last click.
  QVERIFY(startWith({}));
  SwitchTimeField *spin = switchTime();
  QCOMPARE(spin->value(), 1000);
  SettleWatch watch(*w, switchTime());
  const QPoint up = spinButtonCentre(spin, QStyle::SC_SpinBoxUp);
  QTest::mouseClick(spin, Qt::LeftButton, {}, up);
  QTest::mouseClick(spin, Qt::LeftButton, {}, up);
  watch.since.start();
  QTest::mouseClick(spin, Qt::LeftButton, {}, up);
  QCOMPARE(spin->value(), 1300);
  QVERIFY(switchTime()->isSettling());
  expectDebounced(watch, QByteArray("*E\x0D"));
}

void TestPanel::switchTimeDebounceRestarts() {
  // A change a second after the first one starts the 2 s afresh: nothing goes out
  // 2 s after the first change, one command 2 s after the second.
  QVERIFY(startWith({}));
  SwitchTimeField *spin = switchTime();
  SettleWatch watch(*w, switchTime());
  QElapsedTimer sinceFirst;
  sinceFirst.start();
  QTest::keyClick(spin, Qt::Key_Up);
  QTest::qWait(1000);
  watch.since.start();
  QTest::keyClick(spin, Qt::Key_Up);
  QCOMPARE(spin->value(), 1200);
  QTest::qWait(int(qMax<qint64>(0, 2500 - sinceFirst.elapsed())));
  QVERIFY2(!watch.fired, qPrintable(QString::number(watch.firedAfterMs)));
  expectDebounced(watch, QByteArray("*E\x0C"));
}

void TestPanel::switchTimeKeysAndWheel_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<QString>(
      "input");  // "up", "down", "pageup", "pagedown", "wheelup", "wheeldown", "arrowup", "arrowdown"
  QTest::addColumn<int>("value");
  QTest::addColumn<QByteArray>("sent");

  QTest::newRow("up at 10000") << 10000 << "up" << 10000 << QByteArray("*E\x64");
  QTest::newRow("arrow up at 10000") << 10000 << "arrowup" << 10000 << QByteArray("*E\x64");
  QTest::newRow("page up near 10000") << 9500 << "pageup" << 10000 << QByteArray("*E\x64");
  QTest::newRow("down at 100") << 100 << "down" << 100 << QByteArray("*E\x01");
  QTest::newRow("arrow down at 100") << 100 << "arrowdown" << 100 << QByteArray("*E\x01");
  QTest::newRow("page down near 100") << 600 << "pagedown" << 100 << QByteArray("*E\x01");
  QTest::newRow("page up") << 1000 << "pageup" << 2000 << QByteArray("*E\x14");
  QTest::newRow("wheel down") << 1000 << "wheeldown" << 900 << QByteArray("*E\x09");
  QTest::newRow("wheel up") << 1000 << "wheelup" << 1100 << QByteArray("*E\x0B");
}

void TestPanel::switchTimeKeysAndWheel() {
  QFETCH(int, start);
  QFETCH(QString, input);
  QFETCH(int, value);
  QFETCH(QByteArray, sent);

  QVERIFY(startWith({}));
  SwitchTimeField *spin = switchTime();
  SettleWatch watch(*w, switchTime());
  // The debounce runs from the last change of the text, which may be this one.
  watch.since.start();
  spin->setValue(start);
  if (input == u"up")
    QTest::keyClick(spin, Qt::Key_Up);
  else if (input == u"down")
    QTest::keyClick(spin, Qt::Key_Down);
  else if (input == u"pageup")
    QTest::keyClick(spin, Qt::Key_PageUp);
  else if (input == u"pagedown")
    QTest::keyClick(spin, Qt::Key_PageDown);
  else if (input == u"arrowup")
    QTest::mouseClick(spin, Qt::LeftButton, {}, spinButtonCentre(spin, QStyle::SC_SpinBoxUp));
  else if (input == u"arrowdown")
    QTest::mouseClick(spin, Qt::LeftButton, {}, spinButtonCentre(spin, QStyle::SC_SpinBoxDown));
  else {
    const QPointF at(spin->width() / 4.0, spin->height() / 2.0);
    QWheelEvent wheel(at, spin->mapToGlobal(at), QPoint(), QPoint(0, input == u"wheelup" ? 120 : -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &wheel);
  }
  QCOMPARE(spin->value(), value);
  expectDebounced(watch, sent);
}

void TestPanel::switchTimeTyped_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("sent");
  QTest::addColumn<int>("shown");  // what the field shows once the time went out

  // Truncated toward zero.
  QTest::newRow("150") << 1000 << "150" << QByteArray("*E\x01") << 150;
  QTest::newRow("10000") << 1000 << "10000" << QByteArray("*E\x64") << 10000;
  // Beyond the bounds while the field keeps the focus: the time goes out bounded, and
  // the field shows what went out.
  QTest::newRow("50") << 1000 << "50" << QByteArray("*E\x01") << 100;
  QTest::newRow("empty") << 1000 << "" << QByteArray("*E\x01") << 100;
  QTest::newRow("5 at 100") << 100 << "5" << QByteArray("*E\x01") << 100;
  // Five digits are taken as typed.
  QTest::newRow("20000") << 1000 << "20000" << QByteArray("*E\x64") << 10000;
  QTest::newRow("12000") << 1000 << "12000" << QByteArray("*E\x64") << 10000;
  QTest::newRow("10001 at 10000") << 10000 << "10001" << QByteArray("*E\x64") << 10000;
  // Not a number (the editor's text set past its validator): counts as 100.
  QTest::newRow("not a number") << 1000 << "=abc" << QByteArray("*E\x01") << 100;
}

void TestPanel::switchTimeTyped() {
  QFETCH(int, start);
  QFETCH(QString, typed);
  QFETCH(QByteArray, sent);
  QFETCH(int, shown);

  BoxSimOptions options;
  options.switchTime = quint8(start / 100);
  QVERIFY(startWith(options));
  SwitchTimeField *spin = switchTime();
  QCOMPARE(spin->value(), start);
  auto *other = mainComponent<QCheckBox>("qelCompatibleBox");
  mainWindow()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
  spin->setFocus(Qt::MouseFocusReason);
  QVERIFY(spin->hasFocus());
  if (start != 1000) {  // the handshake's value goes back to the box first
    QTRY_VERIFY_WITH_TIMEOUT(!switchTime()->isSettling(), 15000);
    w->takeSent();
  }

  SettleWatch watch(*w, switchTime());
  if (typed.startsWith(u'=')) {
    watch.since.start();
    spin->findChild<QLineEdit *>()->setText(typed.mid(1));
    typed = typed.mid(1);
  } else {
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    watch.since.start();
    QTest::keyClick(spin, Qt::Key_Backspace);
    if (!typed.isEmpty()) {
      QTest::keyClicks(spin, typed.left(typed.size() - 1));
      watch.since.start();
      QTest::keyClicks(spin, typed.right(1));
    }
  }
  QCOMPARE(spin->text(), typed);
  expectDebounced(watch, sent);
  if (QTest::currentTestFailed()) return;
  QVERIFY(spin->hasFocus());
  QCOMPARE(spin->text(), QString::number(shown));
  QCOMPARE(spin->value(), shown);

  // The focus loss finds the text within the bounds already: nothing more goes out.
  other->setFocus(Qt::TabFocusReason);
  QVERIFY(!spin->hasFocus());
  QCOMPARE(spin->text(), QString::number(shown));
  QVERIFY(!switchTime()->isSettling());
  QCOMPARE(w->takeSent().toHex(' '), QByteArray());
}

// A change whose 2 s have not passed goes out when the window closes, when the
// program ends without that, and before the port closes for another choice, bounded
// as always; nothing is lost and nothing goes out twice.
void TestPanel::switchTimePendingSentBeforeTheEnd_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("end");
  QTest::addColumn<QByteArray>("sent");
  QTest::newRow("window closed") << "1500"
                                 << "close" << QByteArray("*E\x0F");
  QTest::newRow("window closed, beyond the bounds") << "20000"
                                                    << "close" << QByteArray("*E\x64");
  QTest::newRow("program ended without close") << "700"
                                               << "destroy" << QByteArray("*E\x07");
  QTest::newRow("port chosen again") << "50"
                                     << "choose" << QByteArray("*E\x01*D*V*c?*E?");
}

void TestPanel::switchTimePendingSentBeforeTheEnd() {
  QFETCH(QString, typed);
  QFETCH(QString, end);
  QFETCH(QByteArray, sent);
  QVERIFY(startWith({}));
  SwitchTimeField *spin = switchTime();
  spin->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(spin, typed);
  QVERIFY(switchTime()->isSettling());
  if (end == u"close") {
    mainWindow()->close();
  } else if (end == u"choose") {
    choosePortAgain();
    QVERIFY(session().port().connected());
  } else {
    destroyProgramWindows();
    QVERIFY(w->box->waitForReceived(sent.size(), 10000));
    QCOMPARE(w->box->received().toHex(' '), sent.toHex(' '));
    return;
  }
  QVERIFY(!switchTime()->isSettling());
  QCOMPARE(w->takeSent().toHex(' '), sent.toHex(' '));
}

void TestPanel::switchTimeFromHandshake_data() {
  QTest::addColumn<int>("boxByte");
  QTest::addColumn<int>("value");
  QTest::addColumn<QByteArray>("sentBack");  // empty: the field did not change

  QTest::newRow("0A as shown") << 0x0A << 1000 << QByteArray();
  QTest::newRow("05") << 0x05 << 500 << QByteArray("*E\x05");
  QTest::newRow("00 below the bounds") << 0x00 << 100 << QByteArray("*E\x01");
  QTest::newRow("65 above the bounds") << 0x65 << 10000 << QByteArray("*E\x64");
}

void TestPanel::switchTimeFromHandshake() {
  QFETCH(int, boxByte);
  QFETCH(int, value);
  QFETCH(QByteArray, sentBack);

  BoxSimOptions options;
  options.switchTime = quint8(boxByte);
  QElapsedTimer sinceStart;
  sinceStart.start();
  w = std::make_unique<BoxWindows>();
  std::unique_ptr<SettleWatch> watch;
  bool runningAfterHandshake = false;
  QVERIFY(w->start(options, false, [&] {
    runningAfterHandshake = switchTime()->isSettling();
    watch = std::make_unique<SettleWatch>(*w, switchTime());
    watch->since = sinceStart;
  }));
  QCOMPARE(switchTime()->value(), value);
  QCOMPARE(runningAfterHandshake, !sentBack.isEmpty());
  if (sentBack.isEmpty()) {
    QVERIFY(!watch->fired);
    QCOMPARE(w->takeSent().toHex(' '), QByteArray());
    return;
  }
  expectDebounced(*watch, sentBack);
}

void TestPanel::switchTimeAfterCloseReportsError() {
  // A close within the 2 s: the timer still fires, its write fails in the port
  // layer, and the failure goes to the error report instead of unwinding.
  QVERIFY(startWith({}));
  QStringList reports;
  const ErrorPresenter previous = setErrorPresenter([&](const QString &text) { reports << text; });
  QTest::keyClick(switchTime(), Qt::Key_Up);
  QVERIFY(switchTime()->isSettling());
  session().port().close();
  QTRY_VERIFY_WITH_TIMEOUT(!switchTime()->isSettling(), 15000);
  setErrorPresenter(previous);
  QCOMPARE(reports, QStringList{QStringLiteral("No box is connected.")});
  QVERIFY(!session().port().connected());
  QCOMPARE(w->box->received(), QByteArray());
}

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
