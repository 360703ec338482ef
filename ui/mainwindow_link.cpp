// The main window as a view of the box session: the port the user chooses goes to
// the session, and the session's state comes back on screen as it changes, also
// while a handshake runs (its signals arrive from inside the open).

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QTextDocument>
#include <QToolButton>

#include "app/errorreport.h"
#include "device/boxsession.h"
#include "device/comport.h"
#include "device/replyreader.h"
#include "firmware/firmwareoffer.h"
#include "ui/ledlamp.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::connectSessionView() {
  // The session is driven from this window's handlers, which run under the error
  // guard already; its signals arrive inside them.
  connect(&m_session, &BoxSession::connectedChanged, ui->connectionLamp, &LedLamp::setLit);
  connect(&m_session, &BoxSession::connecting, this, [this] { showWhole(ui->firmwareLabel, tr("connecting...")); });
  connect(&m_session, &BoxSession::openFailed, this, [this](const QString &port, int cause, const QString &systemText) {
    showWhole(ui->firmwareLabel, portOpenFailureText(port, cause, systemText));
  });
  connect(&m_session, &BoxSession::handshakeStarted, this, &MainWindow::showHandshakeStart);
  connect(&m_session, &BoxSession::deviceTextChanged, this, &MainWindow::showDeviceText);
  connect(&m_session, &BoxSession::versionRead, this, &MainWindow::showVersion);
  connect(&m_session, &BoxSession::compatibleModeRead, this, [this](bool on) {
    ui->qelCompatibleBox->setChecked(on);  // raises no click
    applyAddressEnabling();
  });
  connect(&m_session, &BoxSession::switchTimeRead, ui->switchTimeBox, &QSpinBox::setValue);
  connect(&m_session, &BoxSession::handshakeFailed, this, &MainWindow::showNotConnected);
  connect(&m_session, &BoxSession::handshakeFinished, this, &MainWindow::onHandshakeFinished);
  connect(&m_session, &BoxSession::portClosed, this, &MainWindow::onPortClosed);
}

bool MainWindow::portConnected() const { return m_session.connected(); }

ComPort &MainWindow::port() { return m_session.port(); }

void MainWindow::onPortChosen() {
  // The open port closes first; a change of the switch time still waiting goes to
  // the box it was made for.
  sendPendingSwitchTime();
  m_session.choosePort(ui->portList->currentText());
}

QString MainWindow::portOpenFailureText(const QString &port, int cause, const QString &systemText) {
  switch (cause) {
    case PortOpenError::NoPermission:
      return tr("The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules "
                "(see the manual, \"Linux: permission to use the box\").")
          .arg(port);
    case PortOpenError::Busy:
      return tr("The port %1 could not be opened: another program is using it.").arg(port);
    default:
      break;
  }
  return tr("The port %1 could not be opened: %2").arg(port, systemText);
}

void MainWindow::showWhole(QLabel *label, const QString &text) {
  // The labels have a fixed width: a longer text ends in "…", and the tool tip
  // then holds all of it (as plain text, like the label).
  const int room = label->contentsRect().width() - 2 * label->margin() - 2 * qMax(label->indent(), 0);
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, qMax(room, 0));
  label->setText(shown);
  if (shown == text)
    label->setToolTip(QString());
  else
    label->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text);
}

void MainWindow::showHandshakeStart() {
  showWhole(ui->deviceLabel, QString());
  ui->firmwareLabel->setText(tr("not connected"));
}

void MainWindow::showNotConnected() {
  // What the handshake showed so far stays, except the device text.
  showWhole(ui->deviceLabel, QString());
  ui->firmwareLabel->setText(tr("not connected"));
}

void MainWindow::showDeviceText(const QByteArray &text) {
  // The box's bytes, shown as Latin-1.
  const QString shown = QString::fromLatin1(text);
  showWhole(ui->deviceLabel, shown);
  showWhole(ui->deviceValueLabel, shown);
}

void MainWindow::showVersion(int major, int minor) {
  const QString text = ::versionText(major, minor);
  ui->firmwareLabel->setText(text);
  ui->firmwareValueLabel->setText(text);
  showConfigurationPage(true);
  ui->remoteButton->setEnabled(true);
}

void MainWindow::onHandshakeFinished() {
  // After the handshake both ways to an update need the open port.
  passLinkStateToOffer();
  m_offer.updateAfterHandshake();
}

void MainWindow::onPortClosed() {
  ui->firmwareLabel->setText(tr("not connected"));
  showConfigurationPage(false);
  ui->remoteButton->setEnabled(false);
  updateFirmwareOffer();
}

int MainWindow::writeToPort(const QByteArray &bytes) { return m_session.write(bytes); }
