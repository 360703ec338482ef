#include "remotewindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "boxrules.h"
#include "boxsession.h"
#include "busywait.h"
#include "dialogplacement.h"
#include "errorreport.h"
#include "ledlamp.h"
#include "remotekeys.h"
#include "twostateslider.h"
#include "ui_remotewindow.h"
#include "windowfit.h"

namespace {

// The lamp lights in the colour of the layout while a key is held: blue for EasyWave,
// red for infrared, each dark otherwise; green while EXT is held.
struct LampColours {
  QRgb on;
  QRgb off;
};
constexpr LampColours EasyWaveLamp{qRgb(0, 118, 236), qRgb(7, 56, 129)};
constexpr LampColours InfraredLamp{qRgb(255, 0, 0), qRgb(94, 0, 0)};
constexpr QRgb ExtraContactLampOn = qRgb(0, 255, 0);

const LampColours &lampColours(bool infrared) { return infrared ? InfraredLamp : EasyWaveLamp; }

// The label over the keys for each channel area.
const char *const ChannelLabels[remotekeys::AreaCount] = {
    QT_TRANSLATE_NOOP("RemoteWindow", "Channel: 0 to 3"),
    QT_TRANSLATE_NOOP("RemoteWindow", "Channel: 4 to 7"),
    QT_TRANSLATE_NOOP("RemoteWindow", "Channel: 8 to 11"),
    QT_TRANSLATE_NOOP("RemoteWindow", "Channel: 12 to 15"),
};

}  // namespace

RemoteWindow::RemoteWindow(const Platform &platform, BoxSession &session, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(new Ui::RemoteWindow), m_platform(platform), m_session(session) {
  Q_INIT_RESOURCE(remote);  // the key pictures live in a static library
  // setupUi translates the design's texts with the translator installed now, which
  // is this window's one translation: a later language change leaves it alone.
  ui->setupUi(this);
  fitToScreen(this);
  createButtonGroups();

  for (QAbstractButton *key : m_keys->buttons()) key->installEventFilter(this);
  ui->extraContactButton->installEventFilter(this);
  setTabOrder();
  connect(m_channelAreas, &QButtonGroup::idClicked, this, guarded([this](int area) { onChannelAreaClicked(area); }));
  // The channel area and its label stay as they are.
  connect(ui->remoteKindSlider, &QAbstractButton::toggled, this, guarded([this] { applyLayout(); }));

  // The address label follows the address the user picks while the window is open.
  connect(&m_session, &BoxSession::infraredAddressChanged, this, [this] { showInfraredAddress(); });

  runGuarded([this] { applyEasyWaveLayout(); });
}

RemoteWindow::~RemoteWindow() { delete ui; }

void RemoteWindow::createButtonGroups() {
  // The keys are not exclusive: each goes down and up on its own.
  m_keys = new QButtonGroup(this);
  m_keys->setExclusive(false);
  const QList<QAbstractButton *> keys{ui->keyButton1,  ui->keyButton2,  ui->keyButton3,  ui->keyButton4,
                                      ui->keyButton5,  ui->keyButton6,  ui->keyButton7,  ui->keyButton8,
                                      ui->keyButton9,  ui->keyButton10, ui->keyButton11, ui->keyButton12,
                                      ui->keyButton13, ui->keyButton14, ui->keyButton15, ui->keyButton16};
  for (int k = 0; k < keys.size(); ++k) m_keys->addButton(keys[k], k);
  m_channelAreas = new QButtonGroup(this);
  const QList<QAbstractButton *> areas{ui->channelAreaButton1, ui->channelAreaButton2, ui->channelAreaButton3,
                                       ui->channelAreaButton4};
  for (int area = 0; area < areas.size(); ++area) m_channelAreas->addButton(areas[area], area);
}

void RemoteWindow::setTabOrder() {
  // As the window reads: the slider, the keys row by row, the channel areas, EXT.
  QList<QWidget *> order{ui->remoteKindSlider};
  for (QAbstractButton *key : m_keys->buttons()) order << key;
  for (QAbstractButton *area : m_channelAreas->buttons()) order << area;
  order << ui->extraContactButton;
  for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  ui->extraContactButton->setAccessibleDescription(tr("Switches the extra contact for the set switch time"));
  for (int area = 0; area < remotekeys::AreaCount; ++area)
    m_channelAreas->button(area)->setAccessibleName(tr(ChannelLabels[area]));
}

void RemoteWindow::nameKeys() {
  // A screen reader says what a key sends, as the layout and channel area make it.
  const bool infrared = infraredLayout();
  const int area = channelArea();
  for (int k = 0; k < remotekeys::KeyCount; ++k) {
    // Each ON key has the OFF key of the same button to its right.
    const QString onOff = k % 2 == 0 ? tr("ON") : tr("OFF");
    QString name;
    if (infrared) {
      if (const std::optional<int> code = remotekeys::infraredCode(area, k))
        name = tr("Infrared code %1, %2").arg(*code).arg(onOff);
    } else {
      const remotekeys::EasyWaveCommand c = remotekeys::easyWaveCommand(area, k);
      name = tr("Channel %1, button %2, %3").arg(c.channel).arg(QChar(u'A' + c.button)).arg(onOff);
    }
    m_keys->button(k)->setAccessibleName(name);
  }
}

void RemoteWindow::showCentredOver(QWidget *owner) {
  centreOver(this, owner);
  show();
  raise();
  activateWindow();
}

void RemoteWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  showInfraredAddress();
}

void RemoteWindow::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  // A key held while the window goes (it is closed, or the program ends on a signal)
  // would stay pressed on the box.
  runGuarded([this] { m_session.releaseHeldKey(); });
}

bool RemoteWindow::infraredLayout() const { return !ui->remoteKindSlider->isChecked(); }

int RemoteWindow::channelArea() const { return qMax(m_channelAreas->checkedId(), 0); }

// --- layouts -------------------------------------------------------------------------

void RemoteWindow::setLampColours(bool infrared) {
  ui->lamp->setOffColor(QColor::fromRgb(lampColours(infrared).off));
  ui->lamp->setOnColor(QColor::fromRgb(lampColours(infrared).on));
}

void RemoteWindow::applyEasyWaveLayout() {
  setLampColours(false);
  ui->channelLabel->show();
  ui->addressLabel->hide();
  const bool shown = remotekeys::lastKeysShown(channelArea());
  ui->keyButton15->setVisible(shown);
  ui->keyButton16->setVisible(shown);
  nameKeys();
}

void RemoteWindow::applyInfraredLayout() {
  setLampColours(true);
  ui->channelLabel->show();
  ui->addressLabel->show();
  showInfraredAddress();
  const bool shown = remotekeys::lastKeysShown(channelArea());
  ui->keyButton15->setVisible(shown);
  ui->keyButton16->setVisible(shown);
  nameKeys();
}

void RemoteWindow::applyLayout() {
  if (infraredLayout())
    applyInfraredLayout();
  else
    applyEasyWaveLayout();
}

void RemoteWindow::onChannelAreaClicked(int area) {
  if (area < 0 || area >= remotekeys::AreaCount) return;
  ui->channelLabel->setText(tr(ChannelLabels[area]));
  applyLayout();
}

// --- infrared address ----------------------------------------------------------------

int RemoteWindow::infraredAddressByte() const {
  return boxrules::infraredAddressByte(m_session.state().infraredAddress);
}

void RemoteWindow::showInfraredAddress() {
  // The label says the address the infrared keys send to, which the main window's
  // address buttons choose; a fixed "Address: 1" would mislead once another is down.
  const int number = m_session.state().infraredAddress;
  ui->addressLabel->setText(tr("Address: %1").arg(number));
}

// --- keys ----------------------------------------------------------------------------

bool RemoteWindow::eventFilter(QObject *watched, QEvent *event) {
  auto *button = qobject_cast<QAbstractButton *>(watched);
  const bool ext = button && button == ui->extraContactButton;
  const int key = m_keys->id(button);
  if (!ext && key < 0) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
      return mouseEvent(button, ext, key, event);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return keyEvent(button, ext, key, event);
    case QEvent::FocusOut:
    case QEvent::Hide:
      // A key the keyboard holds is let go when the focus leaves it, or the box would
      // take it as held for ever.
      if (m_keyboardDown == button) {
        m_keyboardDown = nullptr;
        button->setDown(false);
        pressOrRelease(false, ext, key);
      }
      return QWidget::eventFilter(watched, event);
    default:
      return QWidget::eventFilter(watched, event);
  }
}

bool RemoteWindow::pressOrRelease(bool press, bool ext, int key) {
  bool reported = false;
  runGuarded([&] {
    try {
      if (!press)
        onKeyReleased();
      else if (ext)
        onExtraContactPressed();
      else
        onKeyPressed(key);
    } catch (...) {
      reported = true;
      throw;
    }
  });
  return reported;
}

bool RemoteWindow::mouseEvent(QAbstractButton *, bool ext, int key, QEvent *event) {
  const QEvent::Type type = event->type();
  const bool leftButton = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
  // The second click of a double click arrives as a press, then this extra event,
  // then a release: the press has been handled already.
  if (type == QEvent::MouseButtonDblClick) return !leftButton;
  const bool press = type != QEvent::MouseButtonRelease;
  const bool reported = pressOrRelease(press, ext, key);
  // The left button also goes on to the button, which draws itself pressed; the
  // other buttons are ours alone. A press whose error report came up does not: the
  // report takes the release, so the key would stay drawn down.
  return !leftButton || (press && reported);
}

bool RemoteWindow::keyEvent(QAbstractButton *button, bool ext, int key, QEvent *event) {
  const auto *keyEvent = static_cast<QKeyEvent *>(event);
  const int pressedKey = keyEvent->key();
  if (pressedKey != Qt::Key_Space && pressedKey != Qt::Key_Return && pressedKey != Qt::Key_Enter) return false;
  // A held keyboard key repeats itself as release and press: the key stays down.
  if (keyEvent->isAutoRepeat()) return true;
  if (event->type() == QEvent::KeyPress) {
    if (keyEvent->modifiers() & ~Qt::KeypadModifier) return false;  // someone else's shortcut
    if (m_keyboardDown) return true;                                // one key at a time, as with the mouse
    // A press whose error report came up leaves the key up: the report takes the
    // keyboard key's release.
    if (!pressOrRelease(true, ext, key)) {
      m_keyboardDown = button;
      button->setDown(true);
    }
  } else if (m_keyboardDown == button) {
    m_keyboardDown = nullptr;
    button->setDown(false);
    pressOrRelease(false, ext, key);
  }
  return true;
}

void RemoteWindow::switchLamp(bool lit) {
  ui->lamp->setLit(lit);
  ui->lamp->repaint();
}

void RemoteWindow::onKeyPressed(int key) {
  // The lamp lights even while a handshake keeps the send operations quiet.
  switchLamp(true);
  try {
    if (infraredLayout()) {
      // Only the keys hidden in the area have no code, and a hidden key is not pressed.
      if (const std::optional<int> code = remotekeys::infraredCode(channelArea(), key))
        m_session.sendInfraredKey(infraredAddressByte(), *code);
    } else {
      const remotekeys::EasyWaveCommand c = remotekeys::easyWaveCommand(channelArea(), key);
      m_session.sendEasyWaveKey(c.channel, c.button);
    }
  } catch (...) {
    // The error report comes up while the mouse button is still down and takes its
    // release, so no release handler would put the lamp out.
    switchLamp(false);
    throw;
  }
}

void RemoteWindow::onKeyReleased() {
  // "**" goes out even while a handshake runs, in both layouts.
  try {
    m_session.sendKeyRelease();
  } catch (...) {
    switchLamp(false);
    throw;
  }
  switchLamp(false);
}

void RemoteWindow::onExtraContactPressed() {
  if (m_session.handshaking()) return;
  const bool infrared = infraredLayout();
  auto restoreLamp = [this, infrared] {
    ui->lamp->setOnColor(QColor::fromRgb(lampColours(infrared).on));
    switchLamp(false);
  };
  ui->lamp->setOnColor(QColor::fromRgb(ExtraContactLampOn));
  switchLamp(true);
  try {
    m_session.sendExtraContact(infrared, infraredAddressByte());
    // The contact stays switched for the set time; the window takes no input
    // meanwhile, and the button's release is handled afterwards, sending "**".
    busyWait(quint32(boxrules::extraContactHoldMs(m_session.state().switchTimeMs)), m_platform.ticks.get());
  } catch (...) {
    // Otherwise the green would stay the lamp's on colour for every later key.
    restoreLamp();
    throw;
  }
  restoreLamp();
}
