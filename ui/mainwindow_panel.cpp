// The settings panel of the configuration page: infrared address, Qel-compatible
// mode and extra-contact switch time. Each change goes to the box session at once,
// the switch time once the field has settled on it (ui/switchtimefield.h). That wait
// belongs to the field rather than to the session: it follows the field's text as
// the user edits it, which only the view sees. The box's address is never read back,
// so the session records the address button the user put down.

#include <QCheckBox>
#include <QToolButton>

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
  for (QToolButton *button : {ui->addressButton1, ui->addressButton2, ui->addressButton3, ui->addressButton4}) {
    // However a button goes down, the session knows which one is.
    connect(button, &QToolButton::toggled, this, [this, number](bool down) {
      if (down) m_session.setInfraredAddress(number);
    });
    connect(button, &QToolButton::clicked, this, guarded([this, number] { onAddressButtonClicked(number); }));
    ++number;
  }
  connect(ui->switchTimeBox, &SwitchTimeField::settled, this,
          guarded([this](int ms) { m_session.sendSwitchTime(ms); }));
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
