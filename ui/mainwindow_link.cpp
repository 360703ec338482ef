// The main window as a view of the box session: the port the user chooses goes to
// the session, and the session's state comes back on screen as it changes, also
// while a handshake runs (its signals arrive from inside the open).

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QSpinBox>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "errorreport.h"
#include "boxrules.h"
#include "boxsession.h"
#include "comport.h"
#include "replyreader.h"
#include "firmwareoffer.h"
#include "ledlamp.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

namespace {
// The lamp of an open port whose box cannot be used (it answered wrongly).
const QColor kUnusableLampColor(255, 170, 0);
const QColor kUsableLampColor(Qt::red);

// A box waiting in its bootloader is why no box is found, and why the port of a box
// that went there was lost: the bootloader notice says all of it.
bool explainedByTheBootloader(OpenOutcome::Kind kind) {
  return kind == OpenOutcome::Kind::NoPort || kind == OpenOutcome::Kind::Lost;
}
}  // namespace

void MainWindow::connectSessionView() {
  createLinkNotice();
  // The session is driven from this window's handlers, which run under the error
  // guard already; its signals arrive inside them.
  connect(&m_session, &BoxSession::connectedChanged, this, &MainWindow::showLinkState);
  connect(&m_session, &BoxSession::usableChanged, this, &MainWindow::showLinkState);
  connect(&m_session, &BoxSession::connecting, this, [this] { showWhole(ui->firmwareLabel, tr("connecting...")); });
  connect(&m_session, &BoxSession::openFailed, this,
          [this](const QString &port, PortOpenError::Cause cause, const QString &systemText) {
            showWhole(ui->firmwareLabel, boxrules::portOpenFailureText(port, cause, systemText));
          });
  connect(&m_session, &BoxSession::lastOpenChanged, this, [this] {
    showLinkNotice();
    showLinkState();
  });
  connect(&m_session, &BoxSession::handshakeStarted, this, &MainWindow::showHandshakeStart);
  connect(&m_session, &BoxSession::deviceTextChanged, this, &MainWindow::showDeviceText);
  connect(&m_session, &BoxSession::versionRead, this, &MainWindow::showVersion);
  connect(&m_session, &BoxSession::compatibleModeRead, this, [this](bool on) {
    ui->qelCompatibleBox->setChecked(on);  // raises no click
    applyAddressEnabling();
  });
  connect(&m_session, &BoxSession::switchTimeRead, ui->switchTimeBox, &QSpinBox::setValue);
  connect(&m_session, &BoxSession::handshakeFailed, this, &MainWindow::onHandshakeFailed);
  connect(&m_session, &BoxSession::portClosed, this, &MainWindow::onPortClosed);
  // The box leaves with the switch time the user last gave it.
  connect(&m_session, &BoxSession::leavingForBootloader, this, &MainWindow::sendPendingSwitchTime);
  showLinkState();
}

void MainWindow::createLinkNotice() {
  auto *layout = new QVBoxLayout(ui->startPage);
  layout->setContentsMargins(16, 12, 16, 12);
  m_linkNotice = new QLabel(ui->startPage);
  m_linkNotice->setObjectName(QStringLiteral("linkNotice"));
  m_linkNotice->setWordWrap(true);
  m_linkNotice->setTextFormat(Qt::PlainText);
  m_linkNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_linkNotice->hide();
  layout->addWidget(m_linkNotice);
  m_bootloaderUpdateButton = new QToolButton(ui->startPage);
  m_bootloaderUpdateButton->setObjectName(QStringLiteral("bootloaderUpdateButton"));
  m_bootloaderUpdateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_bootloaderUpdateButton->setDefaultAction(ui->firmwareUpdateAction);
  m_bootloaderUpdateButton->hide();
  layout->addWidget(m_bootloaderUpdateButton, 0, Qt::AlignLeft);
  layout->addStretch();
}

QString MainWindow::linkProblemText() const {
  const OpenOutcome &last = m_session.state().lastOpen;
  switch (last.kind) {
    case OpenOutcome::Kind::NoPort: {
      QString text = tr("No box has been found yet. Plug a Zuvanto box into a USB port of this computer.");
#ifdef Q_OS_LINUX
      text += u' ' + tr("If it is plugged in already, install the udev rule 70-zuvanto.rules once (see the manual, "
                        "\"Linux: permission to use the box\").");
#endif
      return text;
    }
    case OpenOutcome::Kind::OpenFailed:
      return boxrules::portOpenFailureText(last.port, last.cause, last.systemText);
    case OpenOutcome::Kind::Unusable:
      return boxrules::answeredWronglyText(last.port) + u' ' +
             tr("The port stays open, but the box cannot be used. Unplug the box and plug it in again.");
    case OpenOutcome::Kind::NoAnswer:
      return boxrules::noAnswerText(last.port) + u' ' +
             tr("Unplug the box and plug it in again; the program then connects to it once more.");
    case OpenOutcome::Kind::Lost:
      return boxrules::connectionLostText(last.port) + u' ' +
             tr("Plug the box in again; the program then connects to it once more.");
    case OpenOutcome::Kind::Usable:
    case OpenOutcome::Kind::Closed:
      break;
  }
  return {};
}

void MainWindow::showLinkNotice() {
  QStringList parts;
  // While a box waits in its bootloader, that is why no box answers.
  if (m_bootloaderWaiting) {
    QString text =
        tr("A box waits in its bootloader: its last firmware update did not finish. "
           "Click \"Firmware Update\" to write its firmware.");
    if (!ui->firmwareUpdateAction->isEnabled())
      text = tr("A box waits in its bootloader: its last firmware update did not finish. "
                "Put a firmware image into %1 to write its firmware.")
                 .arg(QDir::toNativeSeparators(m_offer.firmwareFolder()));
    parts << text;
  }
  if (const QString problem = linkProblemText();
      !problem.isEmpty() && !(m_bootloaderWaiting && explainedByTheBootloader(m_session.state().lastOpen.kind)))
    parts << problem;
  const QString text = parts.join(QStringLiteral("\n\n"));
  m_linkNotice->setText(text);
  m_linkNotice->setVisible(!text.isEmpty());
  m_bootloaderUpdateButton->setVisible(m_bootloaderWaiting);
  // The status says the same where the user points at it.
  if (m_session.state().lastOpen.kind == OpenOutcome::Kind::NoPort) ui->firmwareLabel->setToolTip(text);
}

void MainWindow::showBootloaderWaiting(bool waiting) {
  m_bootloaderWaiting = waiting;
  showLinkNotice();
}

void MainWindow::showLinkState() {
  // One rule for lamp and buttons: the lamp is lit while the port is open, in another
  // colour when the box behind it cannot be used; the remote needs a usable box.
  const bool open = m_session.connected();
  const bool usable = m_session.state().usable;
  const bool answeredWrongly = open && !usable && m_session.state().lastOpen.kind == OpenOutcome::Kind::Unusable;
  ui->connectionLamp->setOnColor(answeredWrongly ? kUnusableLampColor : kUsableLampColor);
  ui->connectionLamp->setLit(open);
  ui->connectionLamp->setToolTip(answeredWrongly ? tr("The port is open, but the box cannot be used.") : QString());
  // Said to screen readers as the lamp's name, which announces each change.
  ui->connectionLamp->setAccessibleName(open ? tr("Connected") : tr("Not connected"));
  ui->connectionLamp->setAccessibleDescription(ui->connectionLamp->toolTip());
  ui->remoteButton->setEnabled(usable);
}

void MainWindow::onPortChosen() {
  // The open port closes first; a change of the switch time still waiting goes to
  // the box it was made for.
  sendPendingSwitchTime();
  m_session.choosePort(ui->portList->currentText());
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
  // A box that gives no identification has none: the text of the box before it, or
  // the design text, would name the wrong box.
  showWhole(ui->deviceLabel, QString());
  showWhole(ui->deviceValueLabel, QString());
  showWhole(ui->firmwareLabel, tr("not connected"));
}

void MainWindow::showNotConnected() {
  // What the handshake showed so far stays, except the device text.
  showWhole(ui->deviceLabel, QString());
  showWhole(ui->firmwareLabel, tr("not connected"));
}

void MainWindow::onHandshakeFailed() {
  showNotConnected();
  // A failing port has been closed already; an open one holds a box that answered wrongly.
  if (!m_session.connected()) return;
  showWhole(ui->firmwareLabel, tr("box not usable"));
}

void MainWindow::showDeviceText(const QByteArray &text) {
  const QString shown = boxrules::deviceText(text);
  showWhole(ui->deviceLabel, shown);
  showWhole(ui->deviceValueLabel, shown);
}

void MainWindow::showVersion(int major, int minor) {
  const QString text = ::versionText(major, minor);
  ui->firmwareLabel->setText(text);
  ui->firmwareValueLabel->setText(text);
  showConfigurationPage(true);
}

void MainWindow::onPortClosed() {
  showWhole(ui->firmwareLabel, tr("not connected"));
  showConfigurationPage(false);
  showLinkState();
}
