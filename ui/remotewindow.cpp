#include "remotewindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "boxrules.h"
#include "boxsession.h"
#include "busywait.h"
#include "dialogplacement.h"
#include "errorreport.h"
#include "ledlamp.h"
#include "twostateslider.h"
#include "ui_remotewindow.h"

namespace {

QColor toColor(const remotekeys::Rgb &c) { return QColor(c.r, c.g, c.b); }

}  // namespace

RemoteWindow::RemoteWindow(const Platform &platform, BoxSession &session, std::function<int()> switchTimeMs,
                           QWidget *parent)
    : QWidget(parent, Qt::Window),
      ui(new Ui::RemoteWindow),
      m_platform(platform),
      m_session(session),
      m_switchTimeMs(std::move(switchTimeMs)) {
  Q_INIT_RESOURCE(remote);  // the key pictures live in a static library
  // setupUi translates the design's texts with the translator installed now, which
  // is this window's one translation: a later language change leaves it alone.
  ui->setupUi(this);
  createButtonGroups();

  for (QAbstractButton *key : m_keys->buttons()) key->installEventFilter(this);
  ui->extraContactButton->installEventFilter(this);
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

bool RemoteWindow::infraredLayout() const { return !ui->remoteKindSlider->isChecked(); }

int RemoteWindow::channelArea() const { return qMax(m_channelAreas->checkedId(), 0); }

// --- layouts -------------------------------------------------------------------------

void RemoteWindow::setLampColours(const remotekeys::LampColours &colours) {
  ui->lamp->setOffColor(toColor(colours.off));
  ui->lamp->setOnColor(toColor(colours.on));
}

void RemoteWindow::applyEasyWaveLayout() {
  setLampColours(remotekeys::EasyWaveLamp);
  ui->channelLabel->show();
  ui->addressLabel->hide();
  const bool shown = remotekeys::lastKeysShown(channelArea());
  ui->keyButton15->setVisible(shown);
  ui->keyButton16->setVisible(shown);
}

void RemoteWindow::applyInfraredLayout() {
  setLampColours(remotekeys::InfraredLamp);
  ui->channelLabel->show();
  ui->addressLabel->show();
  showInfraredAddress();
  const bool shown = remotekeys::lastKeysShown(channelArea());
  ui->keyButton15->setVisible(shown);
  ui->keyButton16->setVisible(shown);
}

void RemoteWindow::applyLayout() {
  if (infraredLayout())
    applyInfraredLayout();
  else
    applyEasyWaveLayout();
}

void RemoteWindow::onChannelAreaClicked(int area) {
  if (area < 0 || area >= remotekeys::AreaCount) return;
  ui->channelLabel->setText(tr(remotekeys::channelLabelText(area)));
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
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
    return QWidget::eventFilter(watched, event);
  const bool ext = watched == ui->extraContactButton;
  const int key = m_keys->id(qobject_cast<QAbstractButton *>(watched));
  if (!ext && key < 0) return QWidget::eventFilter(watched, event);
  const bool leftButton = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;

  // The second click of a double click arrives as a press, then this extra event,
  // then a release: the press has been handled already.
  if (type == QEvent::MouseButtonDblClick) return !leftButton;
  const bool press = type != QEvent::MouseButtonRelease;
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
  // The left button also goes on to the button, which draws itself pressed; the
  // other buttons are ours alone. A press whose error report came up does not: the
  // report takes the release, so the key would stay drawn down.
  return !leftButton || (press && reported);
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
      if (const std::optional<int> code = remotekeys::infraredTag(channelArea(), key))
        m_session.sendInfraredKey(infraredAddressByte(), *code);
    } else {
      const remotekeys::EasyWaveCommand c = remotekeys::easyWaveCommand(channelArea(), remotekeys::easyWaveTag(key));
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
  const remotekeys::LampColours layout = infrared ? remotekeys::InfraredLamp : remotekeys::EasyWaveLamp;
  auto restoreLamp = [this, &layout] {
    ui->lamp->setOnColor(toColor(layout.on));
    switchLamp(false);
  };
  ui->lamp->setOnColor(toColor(remotekeys::ExtraContactLampOn));
  switchLamp(true);
  try {
    m_session.sendExtraContact(infrared, infraredAddressByte());
    // The contact stays switched for the set time; the window takes no input
    // meanwhile, and the button's release is handled afterwards, sending "**".
    if (m_switchTimeMs) busyWait(quint32(boxrules::extraContactHoldMs(m_switchTimeMs())), m_platform.ticks.get());
  } catch (...) {
    // Otherwise the green would stay the lamp's on colour for every later key.
    restoreLamp();
    throw;
  }
  restoreLamp();
}
