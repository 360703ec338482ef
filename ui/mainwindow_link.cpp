// Port choice, handshake and send operations of the main window.
//
// The protocol is strictly command, then reply: every reply is read synchronously
// on the user-interface thread right after its command, and the waits do not let
// events through, so nothing else can talk to the box while a handshake runs.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QTextDocument>
#include <QToolButton>

#include "app/errorreport.h"
#include "ui/ledlamp.h"
#include "ui/mainwindow.h"
#include "device/busywait.h"
#include "device/comport.h"
#include "device/protocol.h"
#include "device/replyreader.h"
#include "firmware/firmwareoffer.h"
#include "ui_mainwindow.h"

void MainWindow::ComPortDeleter::operator()(::ComPort *port) const { delete port; }

void MainWindow::createComPort() {
  ComPort.reset(new ::ComPort);
  ComPort->OnAfterOpen = [this] { onPortOpened(); };
  ComPort->OnAfterClose = [this] { onPortClosed(); };
  connect(ComPort.get(), &::ComPort::connectedChanged, ui->connectionLamp, &LedLamp::setLit);
}

bool MainWindow::portConnected() const { return ComPort && ComPort->Connected(); }

void MainWindow::onPortChosen() {
  // Nothing retries a failed open: the next port choice is the next attempt, so the
  // status says why this one failed.
  try {
    ComPort->setPortName(ui->portList->currentText());
    ComPort->Close();
    showWhole(ui->firmwareLabel, tr("connecting..."));
    ComPort->Open();
  } catch (const PortOpenError &e) {
    // Without a port name there was nothing to open: no box has been found yet.
    if (!ComPort->portName().isEmpty())
      showWhole(ui->firmwareLabel, portOpenFailureText(ComPort->portName(), e));
  } catch (const std::exception &) {
  }
}

QString MainWindow::portOpenFailureText(const QString &port, const PortOpenError &e) {
  switch (e.cause) {
    case PortOpenError::NoPermission:
      return tr("The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules "
                "(see the manual, \"Linux: permission to use the box\").")
          .arg(port);
    case PortOpenError::Busy:
      return tr("The port %1 could not be opened: another program is using it.").arg(port);
    case PortOpenError::Other:
      break;
  }
  return tr("The port %1 could not be opened: %2").arg(port, e.systemText);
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

namespace {
// Writes a query and reads its reply header after the box's answer delay.
bool askBox(MainWindow &form, ::ComPort &port, const QByteArray &command, char letter, TickSource *ticks) {
  form.writeToPort(command);
  BusyWait(protocol::ReplyDelayMs, ticks);
  return reply::readHeader(port, letter);
}

// The payload of "*c" and "*E" is one raw byte before the LF, and that byte may be
// 0x0A itself: a switch time of 1000 ms goes as 10. So the first byte is taken as the
// value, never as the line's end, and the rest of the line is read up to its LF.
QByteArray readByteReply(::ComPort &port) {
  const QByteArray value = port.Read(1);
  if (!value.isEmpty())
    reply::readLine(port);
  return value;
}
}  // namespace

void MainWindow::onPortOpened() {
  deviceString.clear();
  if (!Communication) {
    Communication = true;
    runHandshake();
    Communication = false;
  }
  // After the handshake both ways to an update need the open port.
  passLinkStateToOffer();
  Offer.updateAfterHandshake();
}

void MainWindow::runHandshake() {
  TickSource *ticks = Platform_.ticks.get();
  try {
    showWhole(ui->deviceLabel, QString());
    ui->firmwareLabel->setText(tr("not connected"));
    ComPort->ClearBuffer(true, true);

    if (askBox(*this, *ComPort, protocol::cmdIdentify(), protocol::IdentifyLetter, ticks)) {
      // The labels grow as the text arrives; it is the box's bytes, shown as Latin-1.
      reply::readLineInto(*ComPort, [this](char c) {
        if (c == '\n')
          return;
        deviceString.append(c);
        const QString text = QString::fromLatin1(deviceString);
        showWhole(ui->deviceLabel, text);
        showWhole(ui->deviceValueLabel, text);
      });
    }

    if (!askBox(*this, *ComPort, protocol::cmdVersion(), protocol::VersionLetter, ticks)) {
      try {
        ComPort->Close();
      } catch (const std::exception &) {
        showWhole(ui->deviceLabel, QString());
        ui->firmwareLabel->setText(tr("not connected"));
      }
      return;
    }
    const FirmwareVersion version = parseFirmwareVersion(reply::readLine(*ComPort));
    if (version.majorOk)
      versionMajor = qint16(version.major);
    if (!version.ok)
      throw ZvError(QStringLiteral("The box reported an unreadable firmware version."));
    versionMinor = quint8(version.minor);
    const QString versionText = ::versionText(versionMajor, versionMinor);
    ui->firmwareLabel->setText(versionText);
    ui->firmwareValueLabel->setText(versionText);
    showConfigurationPage(true);
    ui->remoteButton->setEnabled(true);

    if (askBox(*this, *ComPort, protocol::cmdQueryCompatible(), protocol::CompatibleLetter, ticks)) {
      const QByteArray payload = readByteReply(*ComPort);
      if (!payload.isEmpty())
        ui->qelCompatibleBox->setChecked(payload.at(0) == '\x01');  // raises no click
      applyAddressEnabling();
    }

    if (askBox(*this, *ComPort, protocol::cmdQuerySwitchTime(), protocol::SwitchTimeLetter, ticks)) {
      const QByteArray payload = readByteReply(*ComPort);
      if (!payload.isEmpty())
        ui->switchTimeBox->setValue(quint8(payload.at(0)) * 100);
    }
  } catch (const std::exception &) {
    // The port stays open and nothing done so far is undone.
    showWhole(ui->deviceLabel, QString());
    ui->firmwareLabel->setText(tr("not connected"));
  }
}

void MainWindow::onPortClosed() {
  versionMajor = -1;
  ui->firmwareLabel->setText(tr("not connected"));
  showConfigurationPage(false);
  ui->remoteButton->setEnabled(false);
  updateFirmwareOffer();
}

int MainWindow::writeToPort(const QByteArray &Ansistr) {
  if (Ansistr.isEmpty())
    return 0;
  return ComPort->Write(Ansistr);
}

void MainWindow::sendEasyWaveKey(int Channel, int Button) {
  if (Communication)
    return;
  writeToPort(protocol::cmdEasyWaveKey(Channel, Button));
}

void MainWindow::sendInfraredKey(int Address, int Code) {
  if (Communication)
    return;
  writeToPort(protocol::cmdInfraredKey(Address, Code));
}
