#include "ui/firmwareupdatedialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/errorreport.h"
#include "app/settingsstore.h"
#include "ui/mainwindow.h"
#include "device/busywait.h"
#include "device/comport.h"
#include "device/protocol.h"
#include "firmware/flasher.h"
#include "firmware/imageselection.h"
#include "firmware/ptyrunner.h"
#include "ui/firmwarefiledialog.h"
#include "ui_firmwareupdatedialog.h"

FirmwareUpdateDialog *FormFirmwareUpdate = nullptr;

// The pictures live in a static library, whose resources are not registered by themselves.
static void initFirmwareUpdateResources() { Q_INIT_RESOURCE(firmware); }

namespace {

// One pass of the bootloader wait: a dot is added to the log per pass.
constexpr int BootloaderPassMs = 100;
// The bootloader wants a moment after the last write before it is told to launch.
constexpr quint32 ResetWaitMs = 3000;
// The version question is answered at once by any flasher; a longer wait means it hangs.
constexpr int VersionQueryLimitMs = 20000;

QPixmap svgPixmap(const QString &resource, QSize size) {
  QSvgRenderer renderer(resource);
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

QString seconds(int ms) { return QString::number(ms / 1000.0, 'g', 4); }

// The last line of a run's output that holds more than blanks: what the flasher said last.
QString lastOutputLine(const QString &output) {
  const QStringList lines = output.split(u'\n');
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty())
      return line;
  }
  return {};
}

}  // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(const Platform &platform, QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), Platform_(platform) {
  initFirmwareUpdateResources();
  ui->setupUi(this);
  setObjectName(QStringLiteral("FormFirmwareUpdate"));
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
}

FirmwareUpdateDialog::~FirmwareUpdateDialog() {
  if (FormFirmwareUpdate == this)
    FormFirmwareUpdate = nullptr;
  delete ui;
  ui = nullptr;
}

// --- images and settings -------------------------------------------------------------

bool FirmwareUpdateDialog::GetFilenames(const QString &Path, const QString &Mask, QStringList &FileList) {
  return ::GetFilenames(Path, Mask, FileList);
}

int FirmwareUpdateDialog::FindNewUpdate() {
  if (!Mainform)
    return -1;
  return ::FindNewUpdate(FirmwareFiles, Mainform->versionMajor, Mainform->versionMinor);
}

bool FirmwareUpdateDialog::Flash_Explicit() {
  return Mainform && Mainform->settings().ReadBoolean(QStringLiteral("Flash_Explicit"), false);
}

bool FirmwareUpdateDialog::Flash_EEPROM() {
  return Mainform && Mainform->settings().ReadBoolean(QStringLiteral("Flash_EEPROM"), false);
}

QString FirmwareUpdateDialog::FirmwareFolder() const {
  return Mainform ? Mainform->personalDataPath() + QStringLiteral("FWUpdate") : QString();
}

// --- showing, activation, closing ----------------------------------------------------

void FirmwareUpdateDialog::setVisible(bool visible) {
  if (visible && !isVisible()) {
    if (Mainform && Mainform->isVisible())
      move(centredDialogPosition(Mainform->frameGeometry(), frameGeometry().size()));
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
  GetFilenames(FirmwareFolder(), QString::fromLatin1(kImageNamePattern), FirmwareFiles);
  // The list is one of the offer's inputs.
  if (Mainform)
    Mainform->updateFirmwareOffer();
  const bool explicitMode = Flash_Explicit();
  ui->proceedButton->setEnabled(explicitMode || FindNewUpdate() >= 0);
  if (explicitMode && FormFirmwareFiles)
    FormFirmwareFiles->exec();
  // Without a window manager this window may never become active; the image to flash
  // is named all the same.
  onActivated();
}

void FirmwareUpdateDialog::onActivated() {
  if (Flash_Explicit()) {
    const QString chosen = FormFirmwareFiles ? FormFirmwareFiles->SelectedFile() : QString();
    ui->imageLabel->setText(QFileInfo(chosen).fileName());
    return;
  }
  const int index = FindNewUpdate();
  if (index >= 0)
    ui->imageLabel->setText(FirmwareFiles.at(index));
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

bool FirmwareUpdateDialog::waitInPasses(int limitMs, const std::function<bool()> &done,
                                       const std::function<void()> &eachPass) {
  if (done())
    return true;
  // The hot-plug handling reports from the event loop, so the wait lets events
  // through; between the passes it sleeps in the loop instead of spinning.
  QEventLoop loop;
  QTimer pass;
  pass.setInterval(BootloaderPassMs);
  QElapsedTimer clock;
  clock.start();
  bool arrived = false;
  connect(&pass, &QTimer::timeout, &loop, [&] {
    if (eachPass)
      eachPass();
    if (done()) {
      arrived = true;
      loop.quit();
    } else if (limitMs > 0 && clock.elapsed() >= limitMs) {
      loop.quit();
    }
  });
  pass.start();
  loop.exec();
  return arrived;
}

bool FirmwareUpdateDialog::waitForBootloader() {
  if (bootloaderReady)
    return true;
  // Each pass adds its dot, also the pass in which the hot-plug handling (whose settle
  // waits hold up the loop) reported the bootloader.
  return waitInPasses(Platform_.bootloaderTimeoutMs, [this] { return bootloaderReady; },
                      [this] { appendToTopLine(QStringLiteral(".")); });
}

bool FirmwareUpdateDialog::waitForBoxReturn() {
  // The box is back once the hot-plug handling has opened its port again and the
  // handshake has read its version.
  return waitInPasses(Platform_.boxReturnTimeoutMs, [] {
    return Mainform && Mainform->port().Connected() && Mainform->versionMajor >= 0;
  });
}

PtyRunResult FirmwareUpdateDialog::runFlasher(const QStringList &arguments) {
  OutputLineOpen_ = false;  // the flasher's first piece starts a line of its own
  PtyRunResult run = runInPty(Flasher_, arguments, FirmwareFolder(), Platform_.flasherTimeoutMs,
                              [this](const QString &piece) { flasherOutput(piece); });
  if (!run.started)
    throw ZvError(tr("The flasher %1 could not be started: %2").arg(Flasher_, run.error));
  return run;
}

void FirmwareUpdateDialog::logRunEnd(const PtyRunResult &run) {
  // The exit code is only reported: dfu-programmer can end with an error code after a
  // good write, while it lets go of the device.
  if (run.timedOut)
    addLogLine(tr("The flasher did not finish within %1 s and was ended.").arg(seconds(Platform_.flasherTimeoutMs)));
  else if (run.crashed)
    addLogLine(tr("The flasher was ended by a signal."));
  else
    addLogLine(tr("Exit code %1.").arg(run.exitCode));
}

namespace {
// Judges one flasher run on its own output; reason receives why it failed.
bool runSucceeded(const PtyRunResult &run, const QString &failedText, int limitMs, QString *reason) {
  if (run.timedOut) {
    *reason = QCoreApplication::translate("FirmwareUpdateDialog",
                                          "The flasher did not finish within %1 s and was ended.")
                  .arg(seconds(limitMs));
    return false;
  }
  if (flasherRunSucceeded(run.output) && !run.crashed)
    return true;
  const QString said = lastOutputLine(run.output);
  *reason = said.isEmpty() ? failedText : failedText + u' ' + said;
  return false;
}
}  // namespace

void FirmwareUpdateDialog::startLaunchRun(const QString &flasher) {
  // Not awaited: the box leaves its bootloader and comes back as the serial device,
  // which the hot-plug handling connects.
  auto *runner = new PtyProcessRunner(this);
  runner->setTimeLimit(Platform_.flasherTimeoutMs);
  connect(runner, &PtyProcessRunner::finished, runner, &QObject::deleteLater);
  if (!runner->start(flasher, launchRunArguments(), FirmwareFolder())) {
    const QString error = runner->errorString();
    delete runner;
    throw ZvError(tr("The flasher %1 could not start the box's firmware: %2").arg(flasher, error));
  }
}

bool FirmwareUpdateDialog::runProcedure() {
  // The image to flash.
  const bool explicitMode = Flash_Explicit();
  QString image;
  if (explicitMode) {
    image = FormFirmwareFiles ? FormFirmwareFiles->SelectedFile() : QString();
    if (image.isEmpty())
      throw ZvError(tr("No firmware file is selected. Close this window and open it again to choose one."));
  } else {
    const int index = FindNewUpdate();
    if (index < 0)
      return false;
    image = FirmwareFiles.at(index);
  }
  showWarning();
  // The file may have gone or lost its permission since the list was filled.
  const QString imagePath = QDir(FirmwareFolder()).filePath(image);
  if (!imageReadable(imagePath))
    throw ZvError(tr("The firmware file %1 cannot be read.").arg(imagePath));

  // The flasher is asked before the box leaves for its bootloader: a missing or too
  // old flasher would leave the box sitting there.
  Flasher_ = locateFlasher(FirmwareFolder());
  int versionLimit = VersionQueryLimitMs;
  if (Platform_.flasherTimeoutMs > 0)
    versionLimit = std::min(versionLimit, Platform_.flasherTimeoutMs);
  const FlasherVersion version = queryFlasherVersion(Flasher_, versionLimit);
  if (const QString problem = flasherProblem(version); !problem.isEmpty())
    throw ZvError(problem);

  bootloaderReady = false;
  ui->okImage->hide();
  ui->failImage->hide();
  clearLog();
  ui->logView->show();
  addLogLine(tr("Waiting for device ."));

  if (!Mainform)
    throw ZvError(tr("The box is not connected."));
  Mainform->writeToPort(protocol::cmdBootloader());

  QString reason;
  bool success = false;
  if (!waitForBootloader()) {
    reason = tr("The box's bootloader did not appear within %1 s.").arg(seconds(Platform_.bootloaderTimeoutMs));
    addLogLine(reason);
  } else {
    addLogLine(tr("Writing ROM."));
    const PtyRunResult imageRun = runFlasher(imageRunArguments(image));
    logRunEnd(imageRun);
    success = runSucceeded(imageRun, tr("Writing the firmware failed."), Platform_.flasherTimeoutMs, &reason);

    // Nothing more is written after a failed image run.
    if (success && explicitMode && Flash_EEPROM()) {
      const QString eeprom = existingEepromFile(image);
      if (!eeprom.isEmpty()) {
        addLogLine(tr("Writing EEPROM."));
        const PtyRunResult eepromRun = runFlasher(eepromRunArguments(eeprom));
        logRunEnd(eepromRun);
        success = runSucceeded(eepromRun, tr("Writing the EEPROM failed."), Platform_.flasherTimeoutMs, &reason);
      }
    }
  }

  addLogLine(tr("Reset...."));
  ui->logView->repaint();
  BusyWait(ResetWaitMs, Platform_.ticks.get());

  // The launch is made after a failure too, so a box sitting in its bootloader starts
  // whatever firmware it holds.
  clearLog();
  startLaunchRun(Flasher_);

  ui->logView->hide();
  if (success) {
    ui->okImage->show();
  } else {
    ui->failImage->show();
    showReason(reason);
  }
  repaint();
  if (!success)
    return false;
  // The write stands as it is; only the user can still bring back a box whose new
  // firmware did not start.
  if (!waitForBoxReturn()) {
    showReason(tr("The firmware was written, but the box has not come back yet. "
                  "Unplug the box and plug it in again."));
    return false;
  }
  return true;
}
