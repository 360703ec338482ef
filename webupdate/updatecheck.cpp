#include "webupdate/updatecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <stdexcept>

#include "app/errorreport.h"
#include "webupdate/downloader.h"
#include "webupdate/installer.h"
#include "webupdate/timestamp.h"
#include "webupdate/updatesettings.h"

namespace {

// Ends a check with the warning "Exception on connecting to server"; the text says
// what went wrong, for the log.
class CheckError : public std::runtime_error {
 public:
  explicit CheckError(const QString &why) : std::runtime_error(why.toStdString()) {}
};

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

UpdateCheck::UpdateCheck(const Platform &platform, QObject *parent) : QObject(parent), Platform_(platform) {
  VersionDownloader = new UpdateDownloader(this);
  VersionDownloader->setObjectName(QStringLiteral("updateDownloader"));
  InstallerDownloader = new UpdateDownloader(this);
  InstallerDownloader->setObjectName(QStringLiteral("installerDownloader"));
  for (UpdateDownloader *downloader : {VersionDownloader, InstallerDownloader}) {
    if (!downloader->setExtraCaCertificatesPem(Platform_.extraCaCertificatesPem))
      qWarning("web update: the extra CA certificates hold no certificate");
    downloader->setStallTimeoutMs(Platform_.downloadStallTimeoutMs);
    connect(downloader, &UpdateDownloader::progress, this, &UpdateCheck::progress);
  }
  // A version file is a few hundred bytes; the installer's limit is set from its
  // signed size when its download starts.
  VersionDownloader->setMaxBytes(kMaxVersionFileBytes);
  connect(VersionDownloader, &UpdateDownloader::finished, this, guarded([this] { onVersionFileDownloaded(); }));
  connect(InstallerDownloader, &UpdateDownloader::finished, this, guarded([this] { onInstallerDownloaded(); }));
}

UpdateCheck::~UpdateCheck() = default;

void UpdateCheck::checkAutomatically() {
  if (Platform_.updateBaseUrl.isEmpty())
    return;
  run(false);
}

void UpdateCheck::checkNow() { run(true); }

void UpdateCheck::stop() {
  Stopped = true;
  stopDownloads();
  wakeWait();
}

// --- download events -------------------------------------------------------------

void UpdateCheck::onVersionFileDownloaded() {
  VersionFileArrived = true;
  wakeWait();
}

void UpdateCheck::onInstallerDownloaded() {
  removeVersionTempFile();
  InstallerArrived = true;
  wakeWait();
}

void UpdateCheck::removeVersionTempFile() {
  if (!VersionTempFile.isEmpty()) {
    QFile::remove(VersionTempFile);
    VersionTempFile.clear();
  }
}

// --- waiting -----------------------------------------------------------------------

bool UpdateCheck::waitUntil(const std::function<bool()> &done) {
  while (!done()) {
    QEventLoop loop;
    QEventLoop *outer = Wait;
    Wait = &loop;
    Woken = false;
    loop.exec();
    Wait = outer;
    if (!Woken && !done()) {
      // Nothing of ours ended the loop: the application is ending (its exit ends
      // every running event loop). Stop as the user would, so nothing is started.
      Stopped = true;
      stopDownloads();
      return false;
    }
  }
  return true;
}

void UpdateCheck::wakeWait() {
  Woken = true;
  if (Wait)
    Wait->quit();
}

void UpdateCheck::stopDownloads() {
  VersionDownloader->cancel();
  InstallerDownloader->cancel();
}

// --- telling the user ----------------------------------------------------------------

void UpdateCheck::warn(const QString &text) {
  if (Questions)
    Questions->showWarning(text);
  else
    qWarning("web update: %s", qPrintable(text));
}

void UpdateCheck::setRunning(bool running) {
  Running = running;
  emit runningChanged(running);
}

// --- the check -----------------------------------------------------------------------

void UpdateCheck::run(bool fromStartButton) {
  if (Running) {
    qInfo("web update: a check is already running; this one is refused");
    return;
  }
  QString installerFile;
  Outcome outcome;
  {
    setRunning(true);
    const auto notRunning = qScopeGuard([this] { setRunning(false); });
    outcome = checkAndInstall(fromStartButton, installerFile);
  }
  emit finished(outcome);
  if (outcome == Outcome::InstallerNotStarted)
    throw ZvError(tr("Cannot start the installer %1").arg(QDir::toNativeSeparators(installerFile)));
}

UpdateCheck::Outcome UpdateCheck::checkAndInstall(bool fromStartButton, QString &installerFile) {
  if (fromStartButton)
    emit progressCleared();
  if (const auto ended = fetchInstaller(installerFile))
    return *ended;
  if (!waitUntil([this] { return InstallerArrived || Stopped; }) || Stopped)
    return Outcome::Stopped;

  // Nothing is started unless it is byte for byte what the signed version file names.
  const InstallerCheck verdict = verifyInstaller(installerFile, Release.size, Release.sha256);
  if (verdict == InstallerCheck::Missing)
    return Outcome::Stopped;
  if (verdict != InstallerCheck::Ok) {
    qWarning("web update: downloaded installer refused (%s); deleted", installerCheckName(verdict));
    warn(tr("The downloaded update is damaged. It has been deleted and will not be started."));
    return Outcome::Damaged;
  }

  // The program says it will close only once the installer runs; one that cannot
  // start leaves the program as it is.
  const auto start = Platform_.startInstaller ? Platform_.startInstaller : startInstallerProgram;
  if (!start(installerFile))
    return Outcome::InstallerNotStarted;
  if (Questions)
    Questions->announceClosing(tr("Download with success.") + QLatin1Char('\n') +
                               tr("Zuvanto Configurator will be closed now"));
  // The installer, already started, runs on by itself.
  if (EndProgram)
    EndProgram();
  else
    QCoreApplication::quit();
  return Outcome::InstallerStarted;
}

std::optional<UpdateCheck::Outcome> UpdateCheck::fetchInstaller(QString &installerFile) {
  Stopped = false;
  emit captionChanged(tr("Program: ") + quoted(QString::fromLatin1(kProgramTitle)));
  VersionFileArrived = false;
  InstallerArrived = false;
  installerFile.clear();

  const bool disconnected =
      Platform_.networkDisconnected ? Platform_.networkDisconnected() : networkReportedDisconnected();
  if (disconnected) {
    warn(tr("No connection to internet"));
    return Outcome::NoConnection;
  }

  try {
    // Its content is read once; whatever way the check ends, the file does not stay.
    const auto dropVersionFile = qScopeGuard([this] { removeVersionTempFile(); });
    if (const auto ended = fetchVersionFile())
      return ended;
    if (const auto ended = offerUpdate())
      return ended;
    downloadInstaller(installerFile);
    return std::nullopt;
  } catch (const std::exception &e) {
    qWarning("web update: %s", e.what());
    if (Stopped)
      return Outcome::Stopped;
    warn(tr("Exception on connecting to server"));
    return Outcome::ServerError;
  }
}

std::optional<UpdateCheck::Outcome> UpdateCheck::fetchVersionFile() {
  emit statusChanged(tr("Searching for information"));
  VersionTempFile = createVersionTempFile();
  if (VersionTempFile.isEmpty())
    throw CheckError(QStringLiteral("no temporary file for the version file in %1").arg(QDir::tempPath()));
  const QUrl versionUrl = versionFileUrl(Platform_.updateBaseUrl);
  VersionDownloader->start(versionUrl, VersionTempFile);
  if (!waitUntil([this] { return VersionFileArrived || Stopped; }))
    return Outcome::Stopped;
  if (InstallerDownloader->isBusy() || Stopped)
    return Outcome::Stopped;

  if (VersionDownloader->result() != UpdateDownloader::Result::Ok) {
    // The server answered, with an error page: no version file there.
    if (VersionDownloader->httpStatus() >= 400) {
      qInfo("web update: %s: %s", qPrintable(versionUrl.toDisplayString()),
            qPrintable(VersionDownloader->errorText()));
      emit statusChanged(tr("No update information available"));
      return Outcome::NoInformation;
    }
    throw CheckError(VersionDownloader->errorText());
  }
  return judgeVersionFile();
}

std::optional<UpdateCheck::Outcome> UpdateCheck::judgeVersionFile() {
  QByteArray serverFile;
  {
    QFile f(VersionTempFile);
    if (!f.open(QIODevice::ReadOnly))
      throw CheckError(QStringLiteral("cannot read %1: %2").arg(VersionTempFile, f.errorString()));
    serverFile = f.read(kMaxVersionFileBytes + 1);
  }
  QString programPath = Platform_.programDir;
  if (!programPath.endsWith(QLatin1Char('/')))
    programPath += QLatin1Char('/');
  const UpdateCheckResult check =
      evaluateUpdate(serverFile, Platform_.updatePublicKey, programPath + QLatin1String(kVersionFileName));
  if (check.fileStatus != VersionFileStatus::Usable)
    qInfo("web update: version file refused: %s", versionFileStatusName(check.fileStatus));
  switch (check.decision) {
    case UpdateDecision::NoInformation:
      emit statusChanged(tr("No update information available"));
      return Outcome::NoInformation;
    case UpdateDecision::ServerError:
      throw CheckError(QStringLiteral("server FileStamp '%1' is no time").arg(check.server.fileStamp));
    case UpdateDecision::NotNeeded:
      emit statusChanged(tr("No update is needed"));
      return Outcome::NotNeeded;
    case UpdateDecision::Offer:
      break;
  }
  Release = check.server;
  return std::nullopt;
}

std::optional<UpdateCheck::Outcome> UpdateCheck::offerUpdate() {
  const QString question =
      tr("Update of %1 available. Start download?").arg(quoted(QString::fromLatin1(kProgramTitle)));
  if (!Questions || !Questions->askToDownload(question)) {
    emit statusChanged(tr("Update available"));
    return Outcome::Declined;
  }
  if (Stopped)
    return Outcome::Stopped;  // stopped while the question was open: nothing is downloaded
  return std::nullopt;
}

void UpdateCheck::downloadInstaller(QString &installerFile) {
  if (Questions)
    Questions->showDownload();
  emit statusChanged(tr("Downloading update"));
  // Progress so far was the version file's; from here on it is the installer's.
  emit progressCleared();
  installerFile = createInstallerTempFile(Release.filename);
  if (installerFile.isEmpty())
    throw CheckError(QStringLiteral("no temporary file for the installer in %1").arg(QDir::tempPath()));
  // More bytes than signed can only be wrong; stop them at the door.
  InstallerDownloader->setMaxBytes(Release.size);
  InstallerDownloader->start(installerUrl(Platform_.updateBaseUrl, Release.filename), installerFile);
  if (!waitUntil([this] { return Stopped || !InstallerDownloader->isBusy(); }))
    return;
  if (!Stopped && InstallerDownloader->result() == UpdateDownloader::Result::Failed)
    throw CheckError(InstallerDownloader->errorText());
}
