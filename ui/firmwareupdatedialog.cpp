#include "firmwareupdatedialog.h"

#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

#include "errorreport.h"
#include "firmwareoffer.h"
#include "firmwarefiledialog.h"
#include "dialogplacement.h"
#include "svgpixmap.h"
#include "ui_firmwareupdatedialog.h"
#include "windowfit.h"

// The pictures live in a static library, whose resources are not registered by themselves.
static void initFirmwareUpdateResources() { Q_INIT_RESOURCE(firmware); }

FirmwareUpdateDialog::FirmwareUpdateDialog(FirmwareOffer &offer, FlashProcedure &procedure, FirmwareFileDialog &files,
                                           QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), m_offer(offer), m_procedure(procedure), m_files(files) {
  initFirmwareUpdateResources();
  ui->setupUi(this);
  boundToScreen(this);
  setObjectName(QStringLiteral("firmwareUpdateDialog"));
  // The chooser is shown over this window and goes with it.
  m_files.setParent(this, m_files.windowFlags());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  // The flasher draws its progress bar in columns; the log needs a fixed-pitch font.
  QFont logFont(QStringLiteral("Courier New"));
  logFont.setStyleHint(QFont::TypeWriter);
  logFont.setFixedPitch(true);
  logFont.setPointSize(9);
  ui->logView->setFont(logFont);
  ui->logView->setAccessibleName(tr("Flasher output"));

  ui->okImage->setPixmap(svgPixmap(QStringLiteral(":/firmware/ok.svg"), QSize(96, 96)));
  ui->failImage->setPixmap(svgPixmap(QStringLiteral(":/firmware/fail.svg"), QSize(96, 96)));
  ui->proceedButton->setIcon(QIcon(svgPixmap(QStringLiteral(":/firmware/update.svg"), QSize(32, 32))));
  ui->okImage->hide();
  ui->failImage->hide();
  showWarning();
  ui->imageLabel->setText(QStringLiteral("      "));  // six blanks until an image is named

  connect(ui->proceedButton, &QToolButton::clicked, this, guarded([this] { onProceedClicked(); }));
  connect(ui->closeButton, &QPushButton::clicked, this, guarded([this] { onCloseClicked(); }));
  connectProcedure();
}

FirmwareUpdateDialog::~FirmwareUpdateDialog() {
  delete ui;
  ui = nullptr;
}

// --- showing, activation, closing ----------------------------------------------------

void FirmwareUpdateDialog::setVisible(bool visible) {
  if (visible && !isVisible()) {
    if (parentWidget() && parentWidget()->isVisible()) placeDialogOver(this, parentWidget());
    runGuarded([this] { onShowing(); });
  }
  QDialog::setVisible(visible);
}

void FirmwareUpdateDialog::onShowing() {
  clearLog();
  ui->logView->show();
  ui->okImage->hide();
  ui->failImage->hide();
  showWarning();
  // The list is one of the offer's inputs.
  m_offer.refreshImages();
  m_offer.update();
  const bool explicitMode = m_offer.explicitMode();
  ui->proceedButton->setEnabled(explicitMode || m_offer.newerImage() >= 0);
  if (explicitMode) m_files.exec();
  // Without a window manager this window may never become active; the image to flash
  // is named all the same.
  onActivated();
}

void FirmwareUpdateDialog::onActivated() {
  if (m_offer.explicitMode()) {
    ui->imageLabel->setText(QFileInfo(m_files.selectedFile()).fileName());
    return;
  }
  const int index = m_offer.newerImage();
  if (index >= 0) ui->imageLabel->setText(m_offer.images().at(index));
}

bool FirmwareUpdateDialog::event(QEvent *event) {
  if (event->type() == QEvent::WindowActivate) runGuarded([this] { onActivated(); });
  return QDialog::event(event);
}

void FirmwareUpdateDialog::reject() {
  // The box must not be left in the middle of a write: the window closes once the
  // procedure has ended.
  if (m_running) {
    m_closeWanted = true;
    return;
  }
  QDialog::reject();
}

void FirmwareUpdateDialog::onCloseClicked() { reject(); }

// --- the log ---------------------------------------------------------------------------

void FirmwareUpdateDialog::clearLog() {
  ui->logView->clear();
  m_logHasLines = false;
  m_outputLineOpen = false;
}

void FirmwareUpdateDialog::addLogLine(const QString &line) {
  QTextCursor cursor(ui->logView->document());
  cursor.movePosition(QTextCursor::End);
  if (m_logHasLines) cursor.insertBlock();
  cursor.insertText(line);
  m_logHasLines = true;
  ui->logView->verticalScrollBar()->setValue(ui->logView->verticalScrollBar()->maximum());
}

void FirmwareUpdateDialog::appendToTopLine(const QString &text) {
  if (!m_logHasLines) {
    addLogLine(text);
    return;
  }
  QTextCursor cursor(ui->logView->document()->firstBlock());
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(text);
}

void FirmwareUpdateDialog::onFlasherOutput(const QString &S, bool StartsOnNewLine) {
  if (StartsOnNewLine || !m_logHasLines) {
    addLogLine(S);
    return;
  }
  QTextCursor cursor(ui->logView->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(S);
  ui->logView->verticalScrollBar()->setValue(ui->logView->verticalScrollBar()->maximum());
}

void FirmwareUpdateDialog::flasherOutput(const QString &piece) {
  const QStringList parts = piece.split(u'\n');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    QString part = parts.at(i);
    const bool lastPart = i == parts.size() - 1;
    if (lastPart && part.isEmpty()) {
      if (parts.size() > 1) m_outputLineOpen = false;  // the piece ended its line
      break;
    }
    const bool startsOnNewLine = i > 0 || !m_outputLineOpen;
    const qsizetype cr = part.lastIndexOf(u'\r');
    if (cr >= 0) {
      // A carriage return takes the console back to the start of the line: what
      // follows it is the line now.
      part = part.mid(cr + 1);
      if (!startsOnNewLine) {
        QTextCursor cursor(ui->logView->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(part);
        m_outputLineOpen = true;
        continue;
      }
    }
    onFlasherOutput(part, startsOnNewLine);
    m_outputLineOpen = true;
  }
}

void FirmwareUpdateDialog::showWarning() {
  ui->warningLabel->setText(tr("Attention!") + u'\n' +
                            tr("Please wait until the process is completed. Do not disconnect the device."));
}

void FirmwareUpdateDialog::showReason(const QString &reason) { ui->warningLabel->setText(reason); }

// --- the procedure ---------------------------------------------------------------------

void FirmwareUpdateDialog::onProceedClicked() {
  if (m_running) return;
  m_running = true;
  bool endedWell = false;
  ui->closeButton->setEnabled(false);
  ui->proceedButton->setEnabled(false);
  const auto restore = qScopeGuard([this, &endedWell] {
    m_running = false;
    ui->closeButton->setEnabled(true);
    ui->proceedButton->setEnabled(true);
    // A close asked for meanwhile waits for a clean end: after a failure the window
    // stays with its reason.
    if (m_closeWanted && endedWell) QDialog::reject();
    m_closeWanted = false;
  });
  try {
    endedWell = runProcedure();
  } catch (const std::exception &e) {
    // The error report shows the reason once; the window keeps it.
    showReason(QString::fromUtf8(e.what()));
    throw;
  }
}

bool FirmwareUpdateDialog::runProcedure() {
  const FirmwareOffer::Choice choice = m_offer.choice(m_files.selectedFile());
  if (choice.image.isEmpty()) {
    if (m_offer.explicitMode())
      throw ZvError(tr("No firmware file is selected. Close this window and open it again to choose one."));
    return false;
  }
  showWarning();
  // The flasher writes to the first bootloader it finds: a box already waiting there
  // is the one written, without sending a connected box into its bootloader as well.
  const FlashProcedure::Result result = choice.inBootloader
                                            ? m_procedure.startInBootloader(choice.image, choice.writeEeprom)
                                            : m_procedure.start(choice.image, choice.writeEeprom);
  return result == FlashProcedure::Result::Succeeded;
}

void FirmwareUpdateDialog::connectProcedure() {
  connect(&m_procedure, &FlashProcedure::logCleared, this, [this] {
    ui->okImage->hide();
    ui->failImage->hide();
    clearLog();
    ui->logView->show();
  });
  connect(&m_procedure, &FlashProcedure::logLine, this, [this](const QString &line) {
    addLogLine(line);
    // A line of the procedure's own ends the flasher's open line; the next run starts afresh.
    m_outputLineOpen = false;
    // The procedure may block next (the reset wait): the line is drawn now.
    ui->logView->repaint();
  });
  connect(&m_procedure, &FlashProcedure::bootloaderWaitPassed, this, [this] { appendToTopLine(QStringLiteral(".")); });
  connect(&m_procedure, &FlashProcedure::flasherOutput, this, [this](const QString &piece) { flasherOutput(piece); });
  connect(&m_procedure, &FlashProcedure::written, this,
          [this](bool ok, const QString &reason) { showWritten(ok, reason); });
  connect(&m_procedure, &FlashProcedure::finished, this, [this](FlashProcedure::Result result, const QString &reason) {
    // After a failure the reason may have grown by the advice for a box that did not come back.
    if (result != FlashProcedure::Result::Succeeded) showReason(reason);
  });
}

void FirmwareUpdateDialog::showWritten(bool ok, const QString &reason) {
  ui->logView->hide();
  if (ok) {
    ui->okImage->show();
  } else {
    ui->failImage->show();
    showReason(reason);
  }
  repaint();
}
