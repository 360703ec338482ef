#include "remote/uRemote.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "app/errorreport.h"
#include "app/ledlamp.h"
#include "app/umain.h"
#include "device/busywait.h"
#include "device/protocol.h"
#include "remote/uRemoteSlider.h"
#include "ui_uRemote.h"

TFormRemote *FormRemote = nullptr;

namespace {

const char TagProperty[] = "Tag";

QColor toColor(const remotekeys::Rgb &c) { return QColor(c.r, c.g, c.b); }

// The main window's address buttons, whose down state says the infrared address.
const char *const AddressButtonNames[] = {"IR_AdressButton1", "IR_AdressButton2", "IR_AdressButton3",
                                          "IR_AdressButton4"};

}  // namespace

TFormRemote::TFormRemote(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(new Ui::TFormRemote), Platform_(platform) {
  Q_INIT_RESOURCE(remote);  // the key pictures live in a static library
  // setupUi translates the design's texts with the translator installed now, which
  // is this window's one translation: a later language change leaves it alone.
  ui->setupUi(this);
  setObjectName(QStringLiteral("FormRemote"));

  for (QAbstractButton *key : keys())
    key->installEventFilter(this);
  ui->Button24->installEventFilter(this);
  for (QAbstractButton *button : channelAreaButtons())
    connect(button, &QAbstractButton::clicked, this, guarded([this, button] { ChannelAreabutton1Click(button); }));
  connect(ui->Selection_RemoteKind, &QAbstractButton::toggled, this,
          guarded([this](bool on) { Selection_RemoteKindStateChanged(ui->Selection_RemoteKind, on); }));

  // The address label follows the main window's address buttons while the window is open.
  if (Mainform) {
    for (const char *name : AddressButtonNames)
      if (auto *button = Mainform->findChild<QAbstractButton *>(QLatin1String(name)))
        connect(button, &QAbstractButton::toggled, this, [this] { showInfraredAddress(); });
  }

  runGuarded([this] { FormCreate(); });
}

TFormRemote::~TFormRemote() {
  if (FormRemote == this)
    FormRemote = nullptr;
  delete ui;
}

void TFormRemote::FormCreate() {
  const QList<QAbstractButton *> areas = channelAreaButtons();
  for (int i = 0; i < areas.size(); ++i)
    areas[i]->setProperty(TagProperty, i);
  ChannelArea = tagOf(ui->ChannelAreabutton1);
  MakeLayout_EasyWave();
}

void TFormRemote::showCentredOver(QWidget *owner) {
  if (owner) {
    const QRect frame = owner->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  activateWindow();
}

void TFormRemote::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  showInfraredAddress();
}

QList<QAbstractButton *> TFormRemote::keys() const {
  return {ui->Button1,  ui->Button2,  ui->Button3,  ui->Button4,  ui->Button5,  ui->Button6,
          ui->Button7,  ui->Button8,  ui->Button9,  ui->Button10, ui->Button11, ui->Button12,
          ui->Button13, ui->Button14, ui->Button15, ui->Button16};
}

QList<QAbstractButton *> TFormRemote::channelAreaButtons() const {
  return {ui->ChannelAreabutton1, ui->ChannelAreabutton2, ui->ChannelAreabutton3, ui->ChannelAreabutton4};
}

int TFormRemote::tagOf(const QObject *component) {
  if (!component)
    return -1;
  bool ok = false;
  const int tag = component->property(TagProperty).toInt(&ok);
  return ok ? tag : -1;
}

bool TFormRemote::infraredLayout() const { return !ui->Selection_RemoteKind->isChecked(); }

int TFormRemote::downChannelArea() const {
  const QList<QAbstractButton *> areas = channelAreaButtons();
  for (int i = 0; i < areas.size(); ++i)
    if (areas[i]->isChecked())
      return i;
  return 0;
}

// --- layouts -------------------------------------------------------------------------

void TFormRemote::setLampColours(const remotekeys::LampColours &colours) {
  ui->LED->setOffColor(toColor(colours.off));
  ui->LED->setOnColor(toColor(colours.on));
}

void TFormRemote::MakeLayout_EasyWave() {
  setLampColours(remotekeys::EasyWaveLamp);
  ui->Label_Channel->show();
  ui->Label_Address->hide();
  const QList<QAbstractButton *> all = keys();
  for (int k = 0; k < all.size(); ++k)
    all[k]->setProperty(TagProperty, remotekeys::easyWaveTag(k));
  const bool shown = remotekeys::lastKeysShown(downChannelArea());
  ui->Button15->setVisible(shown);
  ui->Button16->setVisible(shown);
}

void TFormRemote::MakeLayout_IRCode() {
  setLampColours(remotekeys::InfraredLamp);
  ui->Label_Channel->show();
  ui->Label_Address->show();
  showInfraredAddress();
  const int area = downChannelArea();
  const QList<QAbstractButton *> all = keys();
  // A key the area does not offer keeps its tag and is hidden.
  for (int k = 0; k < all.size(); ++k)
    if (const std::optional<int> tag = remotekeys::infraredTag(area, k))
      all[k]->setProperty(TagProperty, *tag);
  const bool shown = remotekeys::lastKeysShown(area);
  ui->Button15->setVisible(shown);
  ui->Button16->setVisible(shown);
}

void TFormRemote::applyLayoutOfSlider() {
  if (infraredLayout())
    MakeLayout_IRCode();
  else
    MakeLayout_EasyWave();
}

void TFormRemote::ChannelAreabutton1Click(QObject *Sender) {
  const int area = tagOf(Sender);
  if (area < 0 || area >= remotekeys::AreaCount)
    return;
  ChannelArea = area;
  ui->Label_Channel->setText(tr(remotekeys::channelLabelText(area)));
  applyLayoutOfSlider();
}

void TFormRemote::Selection_RemoteKindStateChanged(QObject *, bool State) {
  // The channel area and its label stay as they are.
  if (State)
    MakeLayout_EasyWave();
  else
    MakeLayout_IRCode();
}

// --- infrared address ----------------------------------------------------------------

int TFormRemote::infraredAddressByte() const {
  return remotekeys::infraredAddressByte(Mainform ? Mainform->InfraredAddressNumber() : 1);
}

void TFormRemote::showInfraredAddress() {
  // The label says the address the infrared keys send to, which the main window's
  // address buttons choose; a fixed "Address: 1" would mislead once another is down.
  const int number = Mainform ? Mainform->InfraredAddressNumber() : 1;
  ui->Label_Address->setText(tr("Address: %1").arg(number));
}

// --- keys ----------------------------------------------------------------------------

bool TFormRemote::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
    return QWidget::eventFilter(watched, event);
  const bool ext = watched == ui->Button24;
  if (!ext && !keys().contains(qobject_cast<QAbstractButton *>(watched)))
    return QWidget::eventFilter(watched, event);
  const bool leftButton = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;

  // The second click of a double click arrives as a press, then this extra event,
  // then a release: the press has been handled already.
  if (type == QEvent::MouseButtonDblClick)
    return !leftButton;
  const bool press = type != QEvent::MouseButtonRelease;
  bool reported = false;
  runGuarded([&] {
    try {
      if (!press)
        Button1MouseUp(watched);
      else if (ext)
        Button24MouseDown(watched);
      else
        Button1MouseDown(watched);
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

void TFormRemote::switchLamp(bool lit) {
  ui->LED->setLit(lit);
  ui->LED->repaint();
}

void TFormRemote::Button1MouseDown(QObject *Sender) {
  // The lamp lights even while a handshake keeps the send operations quiet.
  switchLamp(true);
  if (!Mainform)
    return;
  const int tag = tagOf(Sender);
  try {
    if (infraredLayout()) {
      Mainform->SendIRCode(infraredAddressByte(), tag);
    } else {
      const remotekeys::EasyWaveCommand c = remotekeys::easyWaveCommand(ChannelArea, tag);
      Mainform->SendEldatCode(c.channel, c.button);
    }
  } catch (...) {
    // The error report comes up while the mouse button is still down and takes its
    // release, so no release handler would put the lamp out.
    switchLamp(false);
    throw;
  }
}

void TFormRemote::Button1MouseUp(QObject *) {
  // "**" goes out whatever the Communication flag says, in both layouts.
  try {
    if (Mainform)
      Mainform->WriteBytesToPort(protocol::cmdKeyRelease());
  } catch (...) {
    switchLamp(false);
    throw;
  }
  switchLamp(false);
}

void TFormRemote::Button24MouseDown(QObject *) {
  if (!Mainform || Mainform->Communication)
    return;
  const bool infrared = infraredLayout();
  const remotekeys::LampColours layout = infrared ? remotekeys::InfraredLamp : remotekeys::EasyWaveLamp;
  auto restoreLamp = [this, &layout] {
    ui->LED->setOnColor(toColor(layout.on));
    switchLamp(false);
  };
  ui->LED->setOnColor(toColor(remotekeys::ExtraContactLampOn));
  switchLamp(true);
  try {
    if (infrared)
      Mainform->SendIRCode(infraredAddressByte(), remotekeys::ExtraContactIrCode);
    else
      Mainform->WriteBytesToPort(protocol::cmdExtraContact());
    // The contact stays switched for the set time; the window takes no input
    // meanwhile, and the button's release is handled afterwards, sending "**".
    BusyWait(quint32(Mainform->ExtraContactSwitchTimeValue()), Platform_.ticks.get());
  } catch (...) {
    // Otherwise the green would stay the lamp's on colour for every later key.
    restoreLamp();
    throw;
  }
  restoreLamp();
}
