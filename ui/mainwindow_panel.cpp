// The settings panel of the configuration page: infrared address, Qel-compatible
// mode and extra-contact switch time. Each change goes to the box session at once,
// the switch time once the field has settled on it (ui/switchtimefield.h). That wait
// belongs to the field rather than to the session: it follows the field's text as
// the user edits it, which only the view sees. The box's address is never read back,
// so the session records the address button the user put down.

#include <QCheckBox>
#include <QKeyEvent>
#include <QToolButton>

#include "boxrules.h"
#include "boxsession.h"
#include "errorreport.h"
#include "mainwindow.h"
#include "switchtimefield.h"
#include "ui_mainwindow.h"

void MainWindow::connectPanelHandlers() {
  // clicked, not toggled: the handshake sets the ticked state without a click, and
  // a click on the address button already down must send again.
  connect(ui->qelCompatibleBox, &QCheckBox::clicked, this, guarded([this] { onQelCompatibleClicked(); }));
  int number = 1;
  for (QToolButton *button : addressButtons()) {
    // A click gives the button the focus, as with every other button, so the arrow
    // keys go on from there.
    button->setFocusPolicy(Qt::StrongFocus);
    // However a button goes down, the session knows which one is.
    connect(button, &QToolButton::toggled, this, [this, number](bool down) {
      if (down) m_session.setInfraredAddress(number);
    });
    connect(button, &QToolButton::clicked, this, guarded([this, number] { onAddressButtonClicked(number); }));
    ++number;
  }
  SwitchTimeField *field = ui->switchTimeBox;
  // The extra contact (remote window) stays switched for the time the field shows,
  // sent or not.
  m_session.setSwitchTime(field->value());
  connect(field, &QSpinBox::valueChanged, this, [this](int ms) { m_session.setSwitchTime(ms); });
  connect(field, &SwitchTimeField::settled, this, guarded([this](int ms) { m_session.sendSwitchTime(ms); }));
}

void MainWindow::onQelCompatibleClicked() {
  // The check box has already toggled; the address buttons follow what the box got.
  m_session.setQelCompatible(ui->qelCompatibleBox->isChecked());
  if (!m_session.handshaking()) applyAddressEnabling();
}

void MainWindow::onAddressButtonClicked(int number) {
  m_session.setInfraredAddress(number);
  m_session.sendInfraredAddress();
}

void MainWindow::sendPendingSwitchTime() {
  // The user cannot see that a change still waits, so it goes out now rather than
  // never; with the box already gone there is nobody to give it to.
  const std::optional<int> pending = ui->switchTimeBox->settleNow();
  if (!pending || !m_session.connected()) return;
  try {
    m_session.sendSwitchTime(*pending);
  } catch (const std::exception &e) {
    qWarning("%s", qPrintable(tr("The switch time could not be sent: %1").arg(QString::fromUtf8(e.what()))));
  }
}

bool MainWindow::moveAddressFocus(QObject *watched, QEvent *event) {
  // In a group of exclusive buttons Qt's arrow keys click each button they pass, and
  // each click would send its address: the box would pass through every address on
  // the way. Here the arrows only move the focus; Space or a click sends the address.
  if (event->type() != QEvent::KeyPress) return false;
  const QList<QToolButton *> buttons = addressButtons();
  const int index = int(buttons.indexOf(qobject_cast<QToolButton *>(watched)));
  if (index < 0) return false;
  const auto *keyEvent = static_cast<QKeyEvent *>(event);
  if (keyEvent->modifiers() & ~Qt::KeypadModifier) return false;
  int step = 0;
  switch (keyEvent->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step = -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step = 1;
      break;
    default:
      return false;
  }
  const int next = index + step;
  if (next >= 0 && next < buttons.size())
    buttons[next]->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

bool MainWindow::focusAddressOnMnemonic(QObject *watched, QEvent *event) {
  // The label's mnemonic would click its buddy, the first button, and send address 1
  // whichever is down; it only leads the focus to the button that is down.
  if (watched != ui->infraredAddressLabel || event->type() != QEvent::Shortcut) return false;
  for (QToolButton *button : addressButtons()) {
    if (button->isChecked() && button->isEnabled()) button->setFocus(Qt::ShortcutFocusReason);
  }
  return true;
}

void MainWindow::applyAddressEnabling() {
  const bool enabled = boxrules::acceptsInfraredAddress(ui->qelCompatibleBox->isChecked());
  for (QToolButton *button : addressButtons()) button->setEnabled(enabled);
  ui->infraredAddressLabel->setEnabled(enabled);
}

QList<QToolButton *> MainWindow::addressButtons() const {
  return {ui->addressButton1, ui->addressButton2, ui->addressButton3, ui->addressButton4};
}
