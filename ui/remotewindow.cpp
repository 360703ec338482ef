#include "remotewindow.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "errorreport.h"
#include "ledlamp.h"
#include "boxsession.h"
#include "boxrules.h"
#include "busywait.h"
#include "protocol.h"
#include "twostateslider.h"
#include "ui_remotewindow.h"

namespace {

const char TagProperty[] = "Tag";

QColor toColor(const remotekeys::Rgb &c) { return QColor(c.r, c.g, c.b); }

}  // namespace

RemoteWindow::RemoteWindow(const Platform &platform, BoxSession &session, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(new Ui::RemoteWindow), m_platform(platform), m_session(session) {
  Q_INIT_RESOURCE(remote);  // the key pictures live in a static library
  // setupUi translates the design's texts with the translator installed now, which
  // is this window's one translation: a later language change leaves it alone.
  ui->setupUi(this);

  for (QAbstractButton *key : keys()) key->installEventFilter(this);
  ui->extraContactButton->installEventFilter(this);
  for (QAbstractButton *button : channelAreaButtons())
    connect(button, &QAbstractButton::clicked, this, guarded([this, button] { onChannelAreaClicked(button); }));
  connect(ui->remoteKindSlider, &QAbstractButton::toggled, this,
          guarded([this](bool on) { onRemoteKindChanged(ui->remoteKindSlider, on); }));

  // The address label follows the address the user picks while the window is open.
  connect(&m_session, &BoxSession::infraredAddressChanged, this, [this] { showInfraredAddress(); });

  runGuarded([this] { onCreated(); });
}

RemoteWindow::~RemoteWindow() { delete ui; }

void RemoteWindow::onCreated() {
  const QList<QAbstractButton *> areas = channelAreaButtons();
  for (int i = 0; i < areas.size(); ++i) areas[i]->setProperty(TagProperty, i);
  channelArea = tagOf(ui->channelAreaButton1);
  applyEasyWaveLayout();
}

void RemoteWindow::showCentredOver(QWidget *owner) {
  if (owner) {
    const QRect frame = owner->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  activateWindow();
}

void RemoteWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  showInfraredAddress();
}

QList<QAbstractButton *> RemoteWindow::keys() const {
  return {ui->keyButton1,  ui->keyButton2,  ui->keyButton3,  ui->keyButton4,  ui->keyButton5,  ui->keyButton6,
          ui->keyButton7,  ui->keyButton8,  ui->keyButton9,  ui->keyButton10, ui->keyButton11, ui->keyButton12,
          ui->keyButton13, ui->keyButton14, ui->keyButton15, ui->keyButton16};
}

QList<QAbstractButton *> RemoteWindow::channelAreaButtons() const {
  return {ui->channelAreaButton1, ui->channelAreaButton2, ui->channelAreaButton3, ui->channelAreaButton4};
}

int RemoteWindow::tagOf(const QObject *component) {
  if (!component) return -1;
  bool ok = false;
  const int tag = component->property(TagProperty).toInt(&ok);
  return ok ? tag : -1;
}

bool RemoteWindow::infraredLayout() const { return !ui->remoteKindSlider->isChecked(); }

int RemoteWindow::downChannelArea() const {
  const QList<QAbstractButton *> areas = channelAreaButtons();
  for (int i = 0; i < areas.size(); ++i)
    if (areas[i]->isChecked()) return i;
  return 0;
}

// --- layouts -------------------------------------------------------------------------

void RemoteWindow::setLampColours(const remotekeys::LampColours &colours) {
  ui->lamp->setOffColor(toColor(colours.off));
  ui->lamp->setOnColor(toColor(colours.on));
}

void RemoteWindow::applyEasyWaveLayout() {
  setLampColours(remotekeys::EasyWaveLamp);
  ui->channelLabel->show();
  ui->addressLabel->hide();
  const QList<QAbstractButton *> all = keys();
  for (int k = 0; k < all.size(); ++k) all[k]->setProperty(TagProperty, remotekeys::easyWaveTag(k));
  const bool shown = remotekeys::lastKeysShown(downChannelArea());
  ui->keyButton15->setVisible(shown);
  ui->keyButton16->setVisible(shown);
}

void RemoteWindow::applyInfraredLayout() {
  setLampColours(remotekeys::InfraredLamp);
  ui->channelLabel->show();
  ui->addressLabel->show();
  showInfraredAddress();
  const int area = downChannelArea();
  const QList<QAbstractButton *> all = keys();
  // A key the area does not offer keeps its tag and is hidden.
  for (int k = 0; k < all.size(); ++k)
    if (const std::optional<int> tag = remotekeys::infraredTag(area, k)) all[k]->setProperty(TagProperty, *tag);
  const bool shown = remotekeys::lastKeysShown(area);
  ui->keyButton15->setVisible(shown);
  ui->keyButton16->setVisible(shown);
}

void RemoteWindow::applyLayoutOfSlider() {
  if (infraredLayout())
    applyInfraredLayout();
  else
    applyEasyWaveLayout();
}

void RemoteWindow::onChannelAreaClicked(QObject *sender) {
  const int area = tagOf(sender);
  if (area < 0 || area >= remotekeys::AreaCount) return;
  channelArea = area;
  ui->channelLabel->setText(tr(remotekeys::channelLabelText(area)));
  applyLayoutOfSlider();
}

void RemoteWindow::onRemoteKindChanged(QObject *, bool state) {
  // The channel area and its label stay as they are.
  if (state)
    applyEasyWaveLayout();
  else
    applyInfraredLayout();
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
  if (!ext && !keys().contains(qobject_cast<QAbstractButton *>(watched))) return QWidget::eventFilter(watched, event);
  const bool leftButton = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;

  // The second click of a double click arrives as a press, then this extra event,
  // then a release: the press has been handled already.
  if (type == QEvent::MouseButtonDblClick) return !leftButton;
  const bool press = type != QEvent::MouseButtonRelease;
  bool reported = false;
  runGuarded([&] {
    try {
      if (!press)
        onKeyReleased(watched);
      else if (ext)
        onExtraContactPressed(watched);
      else
        onKeyPressed(watched);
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

void RemoteWindow::onKeyPressed(QObject *sender) {
  // The lamp lights even while a handshake keeps the send operations quiet.
  switchLamp(true);
  const int tag = tagOf(sender);
  try {
    if (infraredLayout()) {
      m_session.sendInfraredKey(infraredAddressByte(), tag);
    } else {
      const remotekeys::EasyWaveCommand c = remotekeys::easyWaveCommand(channelArea, tag);
      m_session.sendEasyWaveKey(c.channel, c.button);
    }
  } catch (...) {
    // The error report comes up while the mouse button is still down and takes its
    // release, so no release handler would put the lamp out.
    switchLamp(false);
    throw;
  }
}

void RemoteWindow::onKeyReleased(QObject *) {
  // "**" goes out even while a handshake runs, in both layouts.
  try {
    m_session.sendKeyRelease();
  } catch (...) {
    switchLamp(false);
    throw;
  }
  switchLamp(false);
}

void RemoteWindow::onExtraContactPressed(QObject *) {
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
    busyWait(quint32(boxrules::extraContactHoldMs(m_session.state().switchTimeMs)), m_platform.ticks.get());
  } catch (...) {
    // Otherwise the green would stay the lamp's on colour for every later key.
    restoreLamp();
    throw;
  }
  restoreLamp();
}
