#include "webupdate/Uwebupdate.h"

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
#include "app/umain.h"
#include "ui_Uwebupdate.h"
#include "webupdate/downloader.h"
#include "webupdate/installer.h"
#include "webupdate/timestamp.h"
#include "webupdate/updatesettings.h"

TFormwebupdate *Formwebupdate = nullptr;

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
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("TMainform", "Zuvanto Configurator"), text,
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

TFormwebupdate::TFormwebupdate(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Tool), ui(new Ui::TFormwebupdate), Platform_(platform) {
  Q_INIT_RESOURCE(icons);  // the header picture lives in a static library
  // setupUi translates the design's texts with the language chosen at start-up; the
  // window keeps them until the next start.
  ui->setupUi(this);
  setObjectName(QStringLiteral("Formwebupdate"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  JvHttpUrlGrabber1 = new UpdateDownloader(this);
  JvHttpUrlGrabber1->setObjectName(QStringLiteral("JvHttpUrlGrabber1"));
  JvHttpUrlGrabber2 = new UpdateDownloader(this);
  JvHttpUrlGrabber2->setObjectName(QStringLiteral("JvHttpUrlGrabber2"));
  for (UpdateDownloader *grabber : {JvHttpUrlGrabber1, JvHttpUrlGrabber2}) {
    if (!grabber->setExtraCaCertificatesPem(Platform_.extraCaCertificatesPem))
      qWarning("web update: the extra CA certificates hold no certificate");
    grabber->setStallTimeoutMs(Platform_.downloadStallTimeoutMs);
    connect(grabber, &UpdateDownloader::progress, this,
            guarded([this](qint64 received, qint64 total) { JvHttpUrlGrabber1Progress(received, total); }));
  }
  // A version file is a few hundred bytes; the installer's limit is set from its
  // signed size when its download starts.
  JvHttpUrlGrabber1->setMaxBytes(kMaxVersionFileBytes);
  connect(JvHttpUrlGrabber1, &UpdateDownloader::finished, this, guarded([this] { JvHttpUrlGrabber1DoneFile(); }));
  connect(JvHttpUrlGrabber2, &UpdateDownloader::finished, this, guarded([this] { JvHttpUrlGrabber2DoneFile(); }));
  connect(ui->Startbutton, &QPushButton::clicked, this, guarded([this] { StartbuttonClick(); }));
  connect(ui->BtnClose, &QPushButton::clicked, this, guarded([this] { btncloseClick(); }));
}

TFormwebupdate::~TFormwebupdate() {
  if (Formwebupdate == this)
    Formwebupdate = nullptr;
  delete ui;
}

// --- the window ----------------------------------------------------------------

void TFormwebupdate::showStartbutton() {
  ui->Startbutton->setEnabled(!CheckRunning);
  ui->Startbutton->setVisible(true);
}

void TFormwebupdate::FormShow() {
  ui->ProgressBar1->setRange(0, 100);
  ui->ProgressBar1->setValue(0);
  ui->Label1->clear();
  ui->Label2->setText(QStringLiteral("Web-Updater"));
}

void TFormwebupdate::FormClose() { ui->Startbutton->setVisible(false); }

void TFormwebupdate::showEvent(QShowEvent *event) {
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
  runGuarded([this] { FormShow(); });
}

void TFormwebupdate::closeEvent(QCloseEvent *event) {
  // Closing only hides the window; a running check goes on (only BtnClose stops it).
  runGuarded([this] { FormClose(); });
  event->accept();
}

void TFormwebupdate::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Startbutton is the window's default button.
      if (ui->Startbutton->isVisible() && ui->Startbutton->isEnabled()) {
        ui->Startbutton->click();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void TFormwebupdate::btncloseClick() {
  stopped = true;
  stopDownloads();
  wakeWait();
  close();
}

// --- download events -------------------------------------------------------------

void TFormwebupdate::JvHttpUrlGrabber1DoneFile() {
  verfile = true;
  wakeWait();
}

void TFormwebupdate::removeVersionTempFile() {
  if (!VersionTempFile.isEmpty()) {
    QFile::remove(VersionTempFile);
    VersionTempFile.clear();
  }
}

void TFormwebupdate::JvHttpUrlGrabber2DoneFile() {
  removeVersionTempFile();
  downloadfile = true;
  wakeWait();
}

void TFormwebupdate::JvHttpUrlGrabber1Progress(qint64 Position, qint64 TotalSize) {
  if (TotalSize <= 0) {
    ui->ProgressBar1->setRange(0, 0);  // size not announced: a busy bar
    return;
  }
  // The bar counts in int; an installer beyond 2 GiB is shown in coarser steps.
  qint64 scale = 1;
  while (TotalSize / scale > INT_MAX)
    scale *= 1024;
  ui->ProgressBar1->setRange(0, int(TotalSize / scale));
  ui->ProgressBar1->setValue(int(qBound<qint64>(0, Position, TotalSize) / scale));
}

// --- waiting -----------------------------------------------------------------------

bool TFormwebupdate::waitUntil(const std::function<bool()> &done) {
  while (!done()) {
    QEventLoop loop;
    QEventLoop *outer = Wait;
    Wait = &loop;
    Woken = false;
    loop.exec();
    Wait = outer;
    if (!Woken && !done()) {
      // Nothing of ours ended the loop: the application is ending (its exit ends
      // every running event loop). Stop as BtnClose would, so nothing is started.
      stopped = true;
      stopDownloads();
      return false;
    }
  }
  return true;
}

void TFormwebupdate::wakeWait() {
  Woken = true;
  if (Wait)
    Wait->quit();
}

void TFormwebupdate::stopDownloads() {
  JvHttpUrlGrabber1->cancel();
  JvHttpUrlGrabber2->cancel();
}

// --- the check -----------------------------------------------------------------------

QString TFormwebupdate::localVersionFilePath(const QString &ProgramPath, const QString &VersionFileName) const {
  return ProgramPath + VersionFileName;
}

bool TFormwebupdate::CheckWebUpdate(const QString &VersionFileName, const QUrl &BaseURL, const QString &ProgramPath,
                                    QString &InstallerFile, const QString &ProgramTitle) {
  repaint();
  stopped = false;
  ui->Label2->setText(tr("Program: ") + quoted(ProgramTitle));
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
    ui->Label1->setText(tr("Searching for information"));
    ui->Label1->repaint();

    VersionTempFile = createVersionTempFile();
    // Its content is read once; whatever way the check ends, the file does not stay.
    const auto dropVersionFile = qScopeGuard([this] { removeVersionTempFile(); });
    if (VersionTempFile.isEmpty())
      throw CheckError(QStringLiteral("no temporary file for the version file in %1").arg(QDir::tempPath()));
    QUrl versionUrl = versionFileUrl(BaseURL);
    if (VersionFileName != QLatin1String(kVersionFileName))
      versionUrl = versionUrl.resolved(QUrl(VersionFileName));
    JvHttpUrlGrabber1->start(versionUrl, VersionTempFile);
    if (!waitUntil([this] { return verfile || stopped; }))
      return false;

    if (JvHttpUrlGrabber2->isBusy() || stopped)
      return false;

    if (JvHttpUrlGrabber1->result() != UpdateDownloader::Result::Ok) {
      // The server answered, with an error page: no version file there.
      if (JvHttpUrlGrabber1->httpStatus() >= 400) {
        qInfo("web update: %s: %s", qPrintable(versionUrl.toDisplayString()),
              qPrintable(JvHttpUrlGrabber1->errorText()));
        ui->Label1->setText(tr("No update information available"));
        return false;
      }
      throw CheckError(JvHttpUrlGrabber1->errorText());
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
        ui->Label1->setText(tr("No update information available"));
        return false;
      case UpdateDecision::ServerError:
        throw CheckError(QStringLiteral("server FileStamp '%1' is no time").arg(check.server.fileStamp));
      case UpdateDecision::NotNeeded:
        ui->Label1->setText(tr("No update is needed"));
        return false;
      case UpdateDecision::Offer:
        break;
    }

    const int answer = CenteredMessageDlg(tr("Update of %1 available. Start download?").arg(quoted(ProgramTitle)),
                                          QMessageBox::Information, QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
      ui->Label1->setText(tr("Update available"));
      ui->Label1->repaint();
      return false;
    }
    if (stopped)
      return false;  // stopped while the question was open: nothing is downloaded

    show();
    raise();
    activateWindow();
    ui->Label1->setText(tr("Downloading update"));
    ui->Label1->repaint();
    // The bar showed the version file; from here on it shows the installer.
    ui->ProgressBar1->setRange(0, 100);
    ui->ProgressBar1->setValue(0);
    Release = check.server;
    InstallerFile = createInstallerTempFile(Release.filename);
    if (InstallerFile.isEmpty())
      throw CheckError(QStringLiteral("no temporary file for the installer in %1").arg(QDir::tempPath()));
    // More bytes than signed can only be wrong; stop them at the door.
    JvHttpUrlGrabber2->setMaxBytes(Release.size);
    JvHttpUrlGrabber2->start(installerUrl(BaseURL, Release.filename), InstallerFile);
    if (!waitUntil([this] { return stopped || !JvHttpUrlGrabber2->isBusy(); }))
      return true;
    if (!stopped && JvHttpUrlGrabber2->result() == UpdateDownloader::Result::Failed)
      throw CheckError(JvHttpUrlGrabber2->errorText());
    return true;
  } catch (const std::exception &e) {
    qWarning("web update: %s", e.what());
    if (!stopped)
      showWarning(tr("Exception on connecting to server"));
    return false;
  }
}

void TFormwebupdate::CheckAutoUpdate() {
  if (Platform_.updateBaseUrl.isEmpty())
    return;
  runCheck(false);
}

void TFormwebupdate::StartbuttonClick() { runCheck(true); }

void TFormwebupdate::runCheck(bool fromStartbutton) {
  if (CheckRunning) {
    qInfo("web update: a check is already running; this one is refused");
    return;
  }
  // Startbutton stays disabled while any check runs, however the check ends.
  struct Running {
    TFormwebupdate *w;
    explicit Running(TFormwebupdate *form) : w(form) {
      w->CheckRunning = true;
      w->ui->Startbutton->setEnabled(false);
    }
    ~Running() {
      w->CheckRunning = false;
      w->ui->Startbutton->setEnabled(true);
    }
  } running(this);

  if (fromStartbutton) {
    ui->ProgressBar1->setRange(0, 100);
    ui->ProgressBar1->setValue(0);
  }
  QString ProgramPath = Platform_.programDir;
  if (!ProgramPath.endsWith(QLatin1Char('/')))
    ProgramPath += QLatin1Char('/');

  QString InstallerFile;
  if (!CheckWebUpdate(QString::fromLatin1(kVersionFileName), Platform_.updateBaseUrl, ProgramPath, InstallerFile,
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
  CenteredMessageDlg(tr("Download with success.") + QLatin1Char('\n') + tr("Zuvanto Configurator will be closed now"),
                     QMessageBox::Question, QMessageBox::Ok);
  endProgram();
}

void TFormwebupdate::endProgram() {
  // The normal way: closing the main window saves its placement and ends the
  // message loop; the installer, already started, runs on by itself.
  if (Mainform)
    Mainform->close();
  else
    QCoreApplication::quit();
}
