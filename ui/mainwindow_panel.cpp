// The settings panel of the configuration page: infrared address, Qel-compatible
// mode and extra-contact switch time. Each change goes to the box session at once,
// the switch time two seconds after the user stops changing it. That wait belongs to
// the field rather than to the session: it follows the field's text as the user
// edits it, which only the view sees. The box's address is never read back, so the
// session records the address button the user put down.

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "errorreport.h"
#include "boxsession.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

namespace {

// The switch time as the field's text says it. The spin box's value() does not
// follow typed text that lies outside the bounds (it keeps the last valid value),
// while the box must get what the user sees: an empty field counts as 0, text that
// is no number as the lower bound.
int switchTimeFromText(const QSpinBox &field) {
  const QString text = field.cleanText().trimmed();
  if (text.isEmpty()) return 0;
  bool ok = false;
  int value = text.toInt(&ok);
  if (!ok) value = field.locale().toInt(text, &ok);
  return ok ? value : field.minimum();
}

}  // namespace

void MainWindow::connectPanelHandlers() {
  // The box gets the switch time 2000 ms after the last change, never earlier; a
  // coarse timer may fire up to 5 % early.
  switchTimeDebounce->setTimerType(Qt::PreciseTimer);
  // clicked, not toggled: the handshake sets the ticked state without a click, and
  // a click on the address button already down must send again.
  connect(ui->qelCompatibleBox, &QCheckBox::clicked, this, guarded([this] { onQelCompatibleClicked(); }));
  int number = 1;
  for (QToolButton *button : {ui->addressButton1, ui->addressButton2, ui->addressButton3, ui->addressButton4}) {
    // However a button goes down, the session knows which one is.
    connect(button, &QToolButton::toggled, this, [this, number](bool down) {
      if (down) m_session.setInfraredAddress(number);
    });
    connect(button, &QToolButton::clicked, this, guarded([this, button] { onAddressButtonClicked(button); }));
    ++number;
  }
  // Every change of the text restarts the debounce, whoever makes it: typing,
  // stepping, bounding on focus loss, or the handshake. No single signal of the spin
  // box says all of that: its textChanged follows the value only (not typed text
  // below the bounds, nor an emptied field), its editor's textChanged is silent
  // while the spin box rewrites the editor, and bounding typed text on focus loss
  // may change the text without changing the value. So all three places look, and
  // the handler runs once for each new text.
  QSpinBox *field = ui->switchTimeBox;
  // The extra contact (remote window) stays switched for the time the field shows,
  // sent or not.
  m_session.setSwitchTime(field->value());
  connect(field, &QSpinBox::valueChanged, this, [this](int ms) { m_session.setSwitchTime(ms); });
  m_switchTimeText = field->text();
  auto textMayHaveChanged = guarded([this, field] {
    if (field->text() == m_switchTimeText) return;
    m_switchTimeText = field->text();
    onSwitchTimeChanged();
  });
  connect(field, &QSpinBox::textChanged, this, textMayHaveChanged);
  connect(field, &QSpinBox::editingFinished, this, textMayHaveChanged);
  if (auto *editor = field->findChild<QLineEdit *>())
    connect(editor, &QLineEdit::textChanged, this, textMayHaveChanged);
  connect(switchTimeDebounce, &QTimer::timeout, this, guarded([this] { onSwitchTimeSettled(); }));
}

void MainWindow::onQelCompatibleClicked() {
  // The check box has already toggled; the address buttons follow what the box got.
  m_session.setQelCompatible(ui->qelCompatibleBox->isChecked());
  if (!m_session.handshaking()) applyAddressEnabling();
}

void MainWindow::onAddressButtonClicked(QObject *Sender) {
  const QList<QObject *> buttons{ui->addressButton1, ui->addressButton2, ui->addressButton3, ui->addressButton4};
  if (!buttons.contains(Sender)) return;
  m_session.setInfraredAddress(int(buttons.indexOf(Sender)) + 1);
  m_session.sendInfraredAddress();
}

void MainWindow::onSwitchTimeChanged() {
  switchTimeDebounce->stop();
  switchTimeDebounce->start();
}

void MainWindow::onSwitchTimeSettled() {
  switchTimeDebounce->stop();
  // Typed text may lie beyond the bounds while the field has the focus; the box only
  // ever gets a time within them, and the field shows the time it got.
  QSpinBox *field = ui->switchTimeBox;
  const int value = qBound(field->minimum(), switchTimeFromText(*field), field->maximum());
  if (field->cleanText() != QString::number(value)) {
    // The spin box rewrites its text without a signal when the value stays the same.
    field->setValue(value);
    m_switchTimeText = field->text();
    switchTimeDebounce->stop();  // the new text is the one being sent
  }
  m_session.sendSwitchTime(value);
}

void MainWindow::sendPendingSwitchTime() {
  if (!switchTimeDebounce->isActive()) return;
  // The user cannot see that a change still waits, so it goes out now rather than
  // never; with the box already gone there is nobody to give it to.
  if (!m_session.connected()) {
    switchTimeDebounce->stop();
    return;
  }
  try {
    onSwitchTimeSettled();
  } catch (const std::exception &e) {
    qWarning("The switch time could not be sent: %s", e.what());
  }
}

void MainWindow::applyAddressEnabling() {
  const bool enabled = !ui->qelCompatibleBox->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(ui->addressButton1), static_cast<QWidget *>(ui->addressButton2),
                     static_cast<QWidget *>(ui->addressButton3), static_cast<QWidget *>(ui->addressButton4),
                     static_cast<QWidget *>(ui->infraredAddressLabel)})
    w->setEnabled(enabled);
}
