#include "updatecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <stdexcept>

#include "errorreport.h"
#include "downloader.h"
#include "installer.h"
#include "timestamp.h"
#include "updatesettings.h"

namespace {

// Ends a check with the warning "Exception on connecting to server"; the text says
// what went wrong, for the log.
class checkError : public std::runtime_error {
 public:
  explicit checkError(const QString &why) : std::runtime_error(why.toStdString()) {}
};

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

UpdateCheck::UpdateCheck(const Platform &platform, UpdateQuestions *questions, QObject *parent)
    : QObject(parent), m_platform(platform), m_questions(questions) {
  m_versionDownloader = new UpdateDownloader(this);
  m_versionDownloader->setObjectName(QStringLiteral("updateDownloader"));
  m_installerDownloader = new UpdateDownloader(this);
  m_installerDownloader->setObjectName(QStringLiteral("installerDownloader"));
  for (UpdateDownloader *downloader : {m_versionDownloader, m_installerDownloader}) {
    downloader->setStallTimeoutMs(m_platform.downloadStallTimeoutMs);
    connect(downloader, &UpdateDownloader::progress, this, &UpdateCheck::progress);
  }
  // A version file is a few hundred bytes; the installer's limit is set from its
  // signed size when its download starts.
  m_versionDownloader->setMaxBytes(kMaxVersionFileBytes);
  connect(m_versionDownloader, &UpdateDownloader::finished, this, guarded([this] { onVersionFileDownloaded(); }));
  connect(m_installerDownloader, &UpdateDownloader::finished, this, guarded([this] { onInstallerDownloaded(); }));
}

UpdateCheck::~UpdateCheck() = default;

void UpdateCheck::checkAutomatically() {
  if (m_platform.updateBaseUrl.isEmpty()) return;
  run(false);
}

void UpdateCheck::checkNow() { run(true); }

void UpdateCheck::trustExtraCertificates() {
  // Read at the first check, not at start-up: reading certificates loads the TLS
  // library, which the program needs for nothing else.
  if (m_extraCertificatesRead) return;
  m_extraCertificatesRead = true;
  for (UpdateDownloader *downloader : {m_versionDownloader, m_installerDownloader})
    if (!downloader->setExtraCaCertificatesPem(m_platform.extraCaCertificatesPem))
      qWarning("web update: the extra CA certificates hold no certificate");
}

void UpdateCheck::stop() {
  m_stopped = true;
  stopDownloads();
  wakeWait();
}

// --- download events -------------------------------------------------------------

void UpdateCheck::onVersionFileDownloaded() {
  m_versionFileArrived = true;
  wakeWait();
}

void UpdateCheck::onInstallerDownloaded() {
  removeVersionTempFile();
  m_installerArrived = true;
  wakeWait();
}

void UpdateCheck::removeVersionTempFile() {
  if (!m_versionTempFile.isEmpty()) {
    QFile::remove(m_versionTempFile);
    m_versionTempFile.clear();
  }
}

// --- waiting -----------------------------------------------------------------------

bool UpdateCheck::waitUntil(const std::function<bool()> &done) {
  while (!done()) {
    QEventLoop loop;
    QEventLoop *outer = m_wait;
    m_wait = &loop;
    m_woken = false;
    loop.exec();
    m_wait = outer;
    if (!m_woken && !done()) {
      // Nothing of ours ended the loop: the application is ending (its exit ends
      // every running event loop). Stop as the user would, so nothing is started.
      m_stopped = true;
      stopDownloads();
      return false;
    }
  }
  return true;
}

void UpdateCheck::wakeWait() {
  m_woken = true;
  if (m_wait) m_wait->quit();
}

void UpdateCheck::stopDownloads() {
  m_versionDownloader->cancel();
  m_installerDownloader->cancel();
}

// --- telling the user ----------------------------------------------------------------

void UpdateCheck::warn(const QString &text) {
  if (m_questions)
    m_questions->showWarning(text);
  else
    qWarning("%s", qPrintable(tr("Web update: %1").arg(text)));
}

void UpdateCheck::setRunning(bool running) {
  m_running = running;
  emit runningChanged(running);
}

// --- the check -----------------------------------------------------------------------

void UpdateCheck::run(bool fromStartButton) {
  if (m_running) {
    qInfo("web update: a check is already running; this one is refused");
    return;
  }
  trustExtraCertificates();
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
  if (fromStartButton) emit progressCleared();
  if (const auto ended = fetchInstaller(installerFile)) return *ended;
  if (!waitUntil([this] { return m_installerArrived || m_stopped; }) || m_stopped) return Outcome::Stopped;

  // Nothing is started unless it is byte for byte what the signed version file names.
  const InstallerCheck verdict = verifyInstaller(installerFile, m_release.size, m_release.sha256);
  if (verdict == InstallerCheck::Missing) return Outcome::Stopped;
  if (verdict != InstallerCheck::Ok) {
    qWarning("web update: downloaded installer refused (%s); deleted", installerCheckName(verdict));
    warn(tr("The downloaded update is damaged. It has been deleted and will not be started."));
    return Outcome::Damaged;
  }

  // The installer starts only after the user has closed the message that the program
  // closes: started earlier, it would run while the program still waits for the user.
  // One that cannot start then leaves the program as it is.
  if (m_questions)
    m_questions->announceClosing(tr("Download with success.") + QLatin1Char('\n') +
                                 tr("Zuvanto Configurator will be closed now"));
  if (m_stopped) {
    QFile::remove(installerFile);
    return Outcome::Stopped;
  }
  if (!m_platform.startInstaller || !m_platform.startInstaller(installerFile)) return Outcome::InstallerNotStarted;
  // The installer runs on by itself.
  emit programEndRequested();
  return Outcome::InstallerStarted;
}

std::optional<UpdateCheck::Outcome> UpdateCheck::fetchInstaller(QString &installerFile) {
  m_stopped = false;
  emit captionChanged(tr("Program: ") + quoted(QString::fromLatin1(kProgramTitle)));
  m_versionFileArrived = false;
  m_installerArrived = false;
  installerFile.clear();

  if (m_platform.networkDisconnected && m_platform.networkDisconnected()) {
    warn(tr("No connection to internet"));
    return Outcome::NoConnection;
  }

  try {
    // Its content is read once; whatever way the check ends, the file does not stay.
    const auto dropVersionFile = qScopeGuard([this] { removeVersionTempFile(); });
    if (const auto ended = fetchVersionFile()) return ended;
    if (const auto ended = offerUpdate()) return ended;
    downloadInstaller(installerFile);
    return std::nullopt;
  } catch (const std::exception &e) {
    qWarning("%s", qPrintable(tr("Web update: %1").arg(QString::fromUtf8(e.what()))));
    if (m_stopped) return Outcome::Stopped;
    warn(tr("Exception on connecting to server"));
    return Outcome::ServerError;
  }
}

std::optional<UpdateCheck::Outcome> UpdateCheck::fetchVersionFile() {
  emit statusChanged(tr("Searching for information"));
  m_versionTempFile = createVersionTempFile();
  if (m_versionTempFile.isEmpty())
    throw checkError(QStringLiteral("no temporary file for the version file in %1").arg(QDir::tempPath()));
  const QUrl versionUrl = versionFileUrl(m_platform.updateBaseUrl);
  m_versionDownloader->start(versionUrl, m_versionTempFile);
  if (!waitUntil([this] { return m_versionFileArrived || m_stopped; })) return Outcome::Stopped;
  if (m_installerDownloader->isBusy() || m_stopped) return Outcome::Stopped;

  if (m_versionDownloader->result() != UpdateDownloader::Result::Ok) {
    // The server answered, with an error page: no version file there.
    if (m_versionDownloader->httpStatus() >= 400) {
      qInfo("web update: %s: %s", qPrintable(versionUrl.toDisplayString()),
            qPrintable(m_versionDownloader->errorText()));
      emit statusChanged(tr("No update information available"));
      return Outcome::NoInformation;
    }
    throw checkError(m_versionDownloader->errorText());
  }
  return judgeVersionFile();
}

std::optional<UpdateCheck::Outcome> UpdateCheck::judgeVersionFile() {
  QByteArray serverFile;
  {
    QFile f(m_versionTempFile);
    if (!f.open(QIODevice::ReadOnly))
      throw checkError(QStringLiteral("cannot read %1: %2").arg(m_versionTempFile, f.errorString()));
    serverFile = f.read(kMaxVersionFileBytes + 1);
  }
  QString programPath = m_platform.programDir;
  if (!programPath.endsWith(QLatin1Char('/'))) programPath += QLatin1Char('/');
  const UpdateCheckResult check =
      evaluateUpdate(serverFile, m_platform.updatePublicKey, programPath + QLatin1String(kVersionFileName));
  if (check.fileStatus != VersionFileStatus::Usable)
    qInfo("web update: version file refused: %s", versionFileStatusName(check.fileStatus));
  switch (check.decision) {
    case UpdateDecision::NoInformation:
      emit statusChanged(tr("No update information available"));
      return Outcome::NoInformation;
    case UpdateDecision::ServerError:
      throw checkError(QStringLiteral("server FileStamp '%1' is no time").arg(check.server.fileStamp));
    case UpdateDecision::NotNeeded:
      emit statusChanged(tr("No update is needed"));
      return Outcome::NotNeeded;
    case UpdateDecision::Offer:
      break;
  }
  m_release = check.server;
  return std::nullopt;
}

std::optional<UpdateCheck::Outcome> UpdateCheck::offerUpdate() {
  const QString question =
      tr("Update of %1 available. Start download?").arg(quoted(QString::fromLatin1(kProgramTitle)));
  if (!m_questions || !m_questions->askToDownload(question)) {
    emit statusChanged(tr("Update available"));
    return Outcome::Declined;
  }
  if (m_stopped) return Outcome::Stopped;  // stopped while the question was open: nothing is downloaded
  return std::nullopt;
}

void UpdateCheck::downloadInstaller(QString &installerFile) {
  if (m_questions) m_questions->showDownload();
  emit statusChanged(tr("Downloading update"));
  // Progress so far was the version file's; from here on it is the installer's.
  emit progressCleared();
  installerFile = createInstallerTempFile(m_release.filename);
  if (installerFile.isEmpty())
    throw checkError(QStringLiteral("no temporary file for the installer in %1").arg(QDir::tempPath()));
  // More bytes than signed can only be wrong; stop them at the door.
  m_installerDownloader->setMaxBytes(m_release.size);
  m_installerDownloader->start(installerUrl(m_platform.updateBaseUrl, m_release.filename), installerFile);
  if (!waitUntil([this] { return m_stopped || !m_installerDownloader->isBusy(); })) return;
  if (!m_stopped && m_installerDownloader->result() == UpdateDownloader::Result::Failed)
    throw checkError(m_installerDownloader->errorText());
}
