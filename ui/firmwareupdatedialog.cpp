#include "ui/firmwareupdatedialog.h"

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

#include "app/errorreport.h"
#include "firmware/firmwareoffer.h"
#include "ui/firmwarefiledialog.h"
#include "ui/mainwindow.h"
#include "ui/svgpixmap.h"
#include "ui_firmwareupdatedialog.h"

// The pictures live in a static library, whose resources are not registered by themselves.
static void initFirmwareUpdateResources() { Q_INIT_RESOURCE(firmware); }

FirmwareUpdateDialog::FirmwareUpdateDialog(FirmwareOffer &offer, FlashProcedure &procedure, FirmwareFileDialog &files,
                                           QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), Offer_(offer), Procedure_(procedure), Files_(files) {
  initFirmwareUpdateResources();
  ui->setupUi(this);
  setObjectName(QStringLiteral("firmwareUpdateDialog"));
  // The chooser is shown over this window and goes with it.
  Files_.setParent(this, Files_.windowFlags());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  // The flasher draws its progress bar in columns; the log needs a fixed-pitch font.
  QFont logFont(QStringLiteral("Courier New"));
  logFont.setStyleHint(QFont::TypeWriter);
  logFont.setFixedPitch(true);
  logFont.setPointSize(9);
  ui->logView->setFont(logFont);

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
    if (parentWidget() && parentWidget()->isVisible())
      move(centredDialogPosition(parentWidget()->frameGeometry(), frameGeometry().size()));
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
  Offer_.refreshImages();
  Offer_.update();
  const bool explicitMode = Offer_.explicitMode();
  ui->proceedButton->setEnabled(explicitMode || Offer_.newerImage() >= 0);
  if (explicitMode)
    Files_.exec();
  // Without a window manager this window may never become active; the image to flash
  // is named all the same.
  onActivated();
}

void FirmwareUpdateDialog::onActivated() {
  if (Offer_.explicitMode()) {
    ui->imageLabel->setText(QFileInfo(Files_.SelectedFile()).fileName());
    return;
  }
  const int index = Offer_.newerImage();
  if (index >= 0)
    ui->imageLabel->setText(Offer_.images().at(index));
}

bool FirmwareUpdateDialog::event(QEvent *event) {
  if (event->type() == QEvent::WindowActivate)
    runGuarded([this] { onActivated(); });
  return QDialog::event(event);
}

void FirmwareUpdateDialog::reject() {
  // The box must not be left in the middle of a write: the window closes once the
  // procedure has ended.
  if (Running_) {
    CloseWanted_ = true;
    return;
  }
  QDialog::reject();
}

void FirmwareUpdateDialog::onCloseClicked() { reject(); }

// --- the log ---------------------------------------------------------------------------

void FirmwareUpdateDialog::clearLog() {
  ui->logView->clear();
  LogHasLines_ = false;
  OutputLineOpen_ = false;
}

void FirmwareUpdateDialog::addLogLine(const QString &line) {
  QTextCursor cursor(ui->logView->document());
  cursor.movePosition(QTextCursor::End);
  if (LogHasLines_)
    cursor.insertBlock();
  cursor.insertText(line);
  LogHasLines_ = true;
  ui->logView->verticalScrollBar()->setValue(ui->logView->verticalScrollBar()->maximum());
}

void FirmwareUpdateDialog::appendToTopLine(const QString &text) {
  if (!LogHasLines_) {
    addLogLine(text);
    return;
  }
  QTextCursor cursor(ui->logView->document()->firstBlock());
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(text);
}

void FirmwareUpdateDialog::onFlasherOutput(const QString &S, bool StartsOnNewLine) {
  if (StartsOnNewLine || !LogHasLines_) {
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
      if (parts.size() > 1)
        OutputLineOpen_ = false;  // the piece ended its line
      break;
    }
    const bool startsOnNewLine = i > 0 || !OutputLineOpen_;
    const qsizetype cr = part.lastIndexOf(u'\r');
    if (cr >= 0) {
      // A carriage return takes the console back to the start of the line: what
      // follows it is the line now.
      part = part.mid(cr + 1);
      if (!startsOnNewLine) {
        QTextCursor cursor(ui->logView->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(part);
        OutputLineOpen_ = true;
        continue;
      }
    }
    onFlasherOutput(part, startsOnNewLine);
    OutputLineOpen_ = true;
  }
}

void FirmwareUpdateDialog::showWarning() {
  ui->warningLabel->setText(tr("Attention!") + u'\n' +
                      tr("Please wait until the process is completed. Do not disconnect the device."));
}

void FirmwareUpdateDialog::showReason(const QString &reason) {
  ui->warningLabel->setText(reason);
}

// --- the procedure ---------------------------------------------------------------------

void FirmwareUpdateDialog::onProceedClicked() {
  if (Running_)
    return;
  Running_ = true;
  bool endedWell = false;
  ui->closeButton->setEnabled(false);
  ui->proceedButton->setEnabled(false);
  const auto restore = qScopeGuard([this, &endedWell] {
    Running_ = false;
    ui->closeButton->setEnabled(true);
    ui->proceedButton->setEnabled(true);
    // A close asked for meanwhile waits for a clean end: after a failure the window
    // stays with its reason.
    if (CloseWanted_ && endedWell)
      QDialog::reject();
    CloseWanted_ = false;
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
  const bool explicitMode = Offer_.explicitMode();
  QString image;
  if (explicitMode) {
    image = Files_.SelectedFile();
    if (image.isEmpty())
      throw ZvError(tr("No firmware file is selected. Close this window and open it again to choose one."));
  } else {
    const int index = Offer_.newerImage();
    if (index < 0)
      return false;
    image = Offer_.images().at(index);
  }
  showWarning();
  return Procedure_.start(image, explicitMode && Offer_.eepromWanted()) == FlashProcedure::Result::Succeeded;
}

void FirmwareUpdateDialog::connectProcedure() {
  connect(&Procedure_, &FlashProcedure::logCleared, this, [this] {
    ui->okImage->hide();
    ui->failImage->hide();
    clearLog();
    ui->logView->show();
  });
  connect(&Procedure_, &FlashProcedure::logLine, this, [this](const QString &line) {
    addLogLine(line);
    // A line of the procedure's own ends the flasher's open line; the next run starts afresh.
    OutputLineOpen_ = false;
    // The procedure may block next (the reset wait): the line is drawn now.
    ui->logView->repaint();
  });
  connect(&Procedure_, &FlashProcedure::bootloaderWaitPassed, this, [this] { appendToTopLine(QStringLiteral(".")); });
  connect(&Procedure_, &FlashProcedure::flasherOutput, this, [this](const QString &piece) { flasherOutput(piece); });
  connect(&Procedure_, &FlashProcedure::written, this, [this](bool ok, const QString &reason) { showWritten(ok, reason); });
  connect(&Procedure_, &FlashProcedure::finished, this, [this](FlashProcedure::Result result, const QString &reason) {
    if (result == FlashProcedure::Result::BoxNotBack)
      showReason(reason);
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
