#include "ui/updatewindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScopeGuard>
#include <QShowEvent>
#include <QWindow>
#include <climits>
#include <stdexcept>

#include "app/errorreport.h"
#include "ui/mainwindow.h"
#include "ui_updatewindow.h"
#include "webupdate/downloader.h"
#include "webupdate/installer.h"
#include "webupdate/timestamp.h"
#include "webupdate/updatesettings.h"

UpdateWindow *Formwebupdate = nullptr;

namespace {

// Ends a check with the warning "Exception on connecting to server"; the text says
// what went wrong, for the log.
class CheckError : public std::runtime_error {
 public:
  explicit CheckError(const QString &why) : std::runtime_error(why.toStdString()) {}
};

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The warnings are standard message dialogs, centred on the screen.
void showWarning(const QString &text) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "Zuvanto Configurator"), text,
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

UpdateWindow::UpdateWindow(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Tool), ui(new Ui::UpdateWindow), Platform_(platform) {
  Q_INIT_RESOURCE(icons);  // the header picture lives in a static library
  // setupUi translates the design's texts with the language chosen at start-up; the
  // window keeps them until the next start.
  ui->setupUi(this);
  setObjectName(QStringLiteral("Formwebupdate"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  updateDownloader = new UpdateDownloader(this);
  updateDownloader->setObjectName(QStringLiteral("updateDownloader"));
  installerDownloader = new UpdateDownloader(this);
  installerDownloader->setObjectName(QStringLiteral("installerDownloader"));
  for (UpdateDownloader *grabber : {updateDownloader, installerDownloader}) {
    if (!grabber->setExtraCaCertificatesPem(Platform_.extraCaCertificatesPem))
      qWarning("web update: the extra CA certificates hold no certificate");
    grabber->setStallTimeoutMs(Platform_.downloadStallTimeoutMs);
    connect(grabber, &UpdateDownloader::progress, this,
            guarded([this](qint64 received, qint64 total) { onDownloadProgress(received, total); }));
  }
  // A version file is a few hundred bytes; the installer's limit is set from its
  // signed size when its download starts.
  updateDownloader->setMaxBytes(kMaxVersionFileBytes);
  connect(updateDownloader, &UpdateDownloader::finished, this, guarded([this] { onVersionFileDownloaded(); }));
  connect(installerDownloader, &UpdateDownloader::finished, this, guarded([this] { onInstallerDownloaded(); }));
  connect(ui->startButton, &QPushButton::clicked, this, guarded([this] { onStartClicked(); }));
  connect(ui->closeButton, &QPushButton::clicked, this, guarded([this] { onCloseClicked(); }));
}

UpdateWindow::~UpdateWindow() {
  if (Formwebupdate == this)
    Formwebupdate = nullptr;
  delete ui;
}

// --- the window ----------------------------------------------------------------

void UpdateWindow::showStartButton() {
  ui->startButton->setEnabled(!CheckRunning);
  ui->startButton->setVisible(true);
}

void UpdateWindow::onShowing() {
  ui->progressBar->setRange(0, 100);
  ui->progressBar->setValue(0);
  ui->statusLabel->clear();
  ui->statusCaptionLabel->setText(QStringLiteral("Web-Updater"));
}

void UpdateWindow::onClosing() { ui->startButton->setVisible(false); }

void UpdateWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (event->spontaneous())
    return;  // restored from the task bar, not shown by the program
  if (!Positioned && parentWidget()) {
    Positioned = true;
    // The frame is known once the native window exists, which it does by now.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize outer = size().grownBy(frame);
    const QRect owner = parentWidget()->frameGeometry();
    move(owner.left() + owner.width() / 2 - outer.width() / 2, owner.top() + owner.height() / 2 - outer.height() / 2);
  }
  runGuarded([this] { onShowing(); });
}

void UpdateWindow::closeEvent(QCloseEvent *event) {
  // Closing only hides the window; a running check goes on (only closeButton stops it).
  runGuarded([this] { onClosing(); });
  event->accept();
}

void UpdateWindow::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // startButton is the window's default button.
      if (ui->startButton->isVisible() && ui->startButton->isEnabled()) {
        ui->startButton->click();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void UpdateWindow::onCloseClicked() {
  stopped = true;
  stopDownloads();
  wakeWait();
  close();
}

// --- download events -------------------------------------------------------------

void UpdateWindow::onVersionFileDownloaded() {
  verfile = true;
  wakeWait();
}

void UpdateWindow::removeVersionTempFile() {
  if (!VersionTempFile.isEmpty()) {
    QFile::remove(VersionTempFile);
    VersionTempFile.clear();
  }
}

void UpdateWindow::onInstallerDownloaded() {
  removeVersionTempFile();
  downloadfile = true;
  wakeWait();
}

void UpdateWindow::onDownloadProgress(qint64 Position, qint64 TotalSize) {
  if (TotalSize <= 0) {
    ui->progressBar->setRange(0, 0);  // size not announced: a busy bar
    return;
  }
  // The bar counts in int; an installer beyond 2 GiB is shown in coarser steps.
  qint64 scale = 1;
  while (TotalSize / scale > INT_MAX)
    scale *= 1024;
  ui->progressBar->setRange(0, int(TotalSize / scale));
  ui->progressBar->setValue(int(qBound<qint64>(0, Position, TotalSize) / scale));
}

// --- waiting -----------------------------------------------------------------------

bool UpdateWindow::waitUntil(const std::function<bool()> &done) {
  while (!done()) {
    QEventLoop loop;
    QEventLoop *outer = Wait;
    Wait = &loop;
    Woken = false;
    loop.exec();
    Wait = outer;
    if (!Woken && !done()) {
      // Nothing of ours ended the loop: the application is ending (its exit ends
      // every running event loop). Stop as closeButton would, so nothing is started.
      stopped = true;
      stopDownloads();
      return false;
    }
  }
  return true;
}

void UpdateWindow::wakeWait() {
  Woken = true;
  if (Wait)
    Wait->quit();
}

void UpdateWindow::stopDownloads() {
  updateDownloader->cancel();
  installerDownloader->cancel();
}

// --- the check -----------------------------------------------------------------------

QString UpdateWindow::localVersionFilePath(const QString &ProgramPath, const QString &VersionFileName) const {
  return ProgramPath + VersionFileName;
}

bool UpdateWindow::checkWebUpdate(const QString &VersionFileName, const QUrl &BaseURL, const QString &ProgramPath,
                                    QString &InstallerFile, const QString &ProgramTitle) {
  repaint();
  stopped = false;
  ui->statusCaptionLabel->setText(tr("Program: ") + quoted(ProgramTitle));
  verfile = false;
  downloadfile = false;
  InstallerFile.clear();

  const bool disconnected =
      Platform_.networkDisconnected ? Platform_.networkDisconnected() : networkReportedDisconnected();
  if (disconnected) {
    showWarning(tr("No connection to internet"));
    return false;
  }

  try {
    ui->statusLabel->setText(tr("Searching for information"));
    ui->statusLabel->repaint();

    VersionTempFile = createVersionTempFile();
    // Its content is read once; whatever way the check ends, the file does not stay.
    const auto dropVersionFile = qScopeGuard([this] { removeVersionTempFile(); });
    if (VersionTempFile.isEmpty())
      throw CheckError(QStringLiteral("no temporary file for the version file in %1").arg(QDir::tempPath()));
    QUrl versionUrl = versionFileUrl(BaseURL);
    if (VersionFileName != QLatin1String(kVersionFileName))
      versionUrl = versionUrl.resolved(QUrl(VersionFileName));
    updateDownloader->start(versionUrl, VersionTempFile);
    if (!waitUntil([this] { return verfile || stopped; }))
      return false;

    if (installerDownloader->isBusy() || stopped)
      return false;

    if (updateDownloader->result() != UpdateDownloader::Result::Ok) {
      // The server answered, with an error page: no version file there.
      if (updateDownloader->httpStatus() >= 400) {
        qInfo("web update: %s: %s", qPrintable(versionUrl.toDisplayString()),
              qPrintable(updateDownloader->errorText()));
        ui->statusLabel->setText(tr("No update information available"));
        return false;
      }
      throw CheckError(updateDownloader->errorText());
    }

    QByteArray serverFile;
    {
      QFile f(VersionTempFile);
      if (!f.open(QIODevice::ReadOnly))
        throw CheckError(QStringLiteral("cannot read %1: %2").arg(VersionTempFile, f.errorString()));
      serverFile = f.read(kMaxVersionFileBytes + 1);
    }
    const UpdateCheckResult check = evaluateUpdate(serverFile, Platform_.updatePublicKey,
                                                   localVersionFilePath(ProgramPath, VersionFileName));
    if (check.fileStatus != VersionFileStatus::Usable)
      qInfo("web update: version file refused: %s", versionFileStatusName(check.fileStatus));
    switch (check.decision) {
      case UpdateDecision::NoInformation:
        ui->statusLabel->setText(tr("No update information available"));
        return false;
      case UpdateDecision::ServerError:
        throw CheckError(QStringLiteral("server FileStamp '%1' is no time").arg(check.server.fileStamp));
      case UpdateDecision::NotNeeded:
        ui->statusLabel->setText(tr("No update is needed"));
        return false;
      case UpdateDecision::Offer:
        break;
    }

    const int answer = centredMessageBox(tr("Update of %1 available. Start download?").arg(quoted(ProgramTitle)),
                                          QMessageBox::Information, QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
      ui->statusLabel->setText(tr("Update available"));
      ui->statusLabel->repaint();
      return false;
    }
    if (stopped)
      return false;  // stopped while the question was open: nothing is downloaded

    show();
    raise();
    activateWindow();
    ui->statusLabel->setText(tr("Downloading update"));
    ui->statusLabel->repaint();
    // The bar showed the version file; from here on it shows the installer.
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    Release = check.server;
    InstallerFile = createInstallerTempFile(Release.filename);
    if (InstallerFile.isEmpty())
      throw CheckError(QStringLiteral("no temporary file for the installer in %1").arg(QDir::tempPath()));
    // More bytes than signed can only be wrong; stop them at the door.
    installerDownloader->setMaxBytes(Release.size);
    installerDownloader->start(installerUrl(BaseURL, Release.filename), InstallerFile);
    if (!waitUntil([this] { return stopped || !installerDownloader->isBusy(); }))
      return true;
    if (!stopped && installerDownloader->result() == UpdateDownloader::Result::Failed)
      throw CheckError(installerDownloader->errorText());
    return true;
  } catch (const std::exception &e) {
    qWarning("web update: %s", e.what());
    if (!stopped)
      showWarning(tr("Exception on connecting to server"));
    return false;
  }
}

void UpdateWindow::checkAutoUpdate() {
  if (Platform_.updateBaseUrl.isEmpty())
    return;
  runCheck(false);
}

void UpdateWindow::onStartClicked() { runCheck(true); }

void UpdateWindow::runCheck(bool fromStartbutton) {
  if (CheckRunning) {
    qInfo("web update: a check is already running; this one is refused");
    return;
  }
  // startButton stays disabled while any check runs, however the check ends.
  struct Running {
    UpdateWindow *w;
    explicit Running(UpdateWindow *form) : w(form) {
      w->CheckRunning = true;
      w->ui->startButton->setEnabled(false);
    }
    ~Running() {
      w->CheckRunning = false;
      w->ui->startButton->setEnabled(true);
    }
  } running(this);

  if (fromStartbutton) {
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
  }
  QString ProgramPath = Platform_.programDir;
  if (!ProgramPath.endsWith(QLatin1Char('/')))
    ProgramPath += QLatin1Char('/');

  QString InstallerFile;
  if (!checkWebUpdate(QString::fromLatin1(kVersionFileName), Platform_.updateBaseUrl, ProgramPath, InstallerFile,
                      QString::fromLatin1(kProgramTitle)))
    return;
  if (!waitUntil([this] { return downloadfile || stopped; }) || stopped)
    return;

  // Nothing is started unless it is byte for byte what the signed version file names.
  const InstallerCheck verdict = verifyInstaller(InstallerFile, Release.size, Release.sha256);
  if (verdict == InstallerCheck::Missing)
    return;
  if (verdict != InstallerCheck::Ok) {
    qWarning("web update: downloaded installer refused (%s); deleted", installerCheckName(verdict));
    showWarning(tr("The downloaded update is damaged. It has been deleted and will not be started."));
    return;
  }

  // The program says it will close only once the installer runs; one that cannot
  // start leaves the program as it is.
  const auto start = Platform_.startInstaller ? Platform_.startInstaller : startInstallerProgram;
  if (!start(InstallerFile))
    throw ZvError(tr("Cannot start the installer %1").arg(QDir::toNativeSeparators(InstallerFile)));
  centredMessageBox(tr("Download with success.") + QLatin1Char('\n') + tr("Zuvanto Configurator will be closed now"),
                     QMessageBox::Question, QMessageBox::Ok);
  endProgram();
}

void UpdateWindow::endProgram() {
  // The normal way: closing the main window saves its placement and ends the
  // message loop; the installer, already started, runs on by itself.
  if (Mainform)
    Mainform->close();
  else
    QCoreApplication::quit();
}
