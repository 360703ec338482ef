#pragma once
// The web update check: looks on the maker's server for a newer program, asks the
// user, downloads the installer, checks it against the signed version file, starts
// it and asks for the end of the program.
//
// A check runs on the user-interface thread and waits for its downloads in nested
// event loops, so the windows stay served while it waits. The automatic check after
// start and the check the user starts share one object; a check asked for while
// another runs is refused. The check opens no window: what it asks and tells goes
// through UpdateQuestions, what it shows meanwhile through its signals.

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "platform.h"
#include "versionfile.h"

class QEventLoop;
class UpdateDownloader;

// What a check asks and tells the user. The update window answers with message
// boxes; each call returns once the user has answered.
class UpdateQuestions {
 public:
  virtual ~UpdateQuestions() = default;
  // An update is offered; true when the user wants it downloaded.
  virtual bool askToDownload(const QString &question) = 0;
  // The check ended with a failure the user has to know about.
  virtual void showWarning(const QString &text) = 0;
  // The installer download begins: its progress is worth watching.
  virtual void showDownload() = 0;
  // The installer is verified; it starts, and the program closes, once this returns
  // (the user has closed the message).
  virtual void announceClosing(const QString &text) = 0;
};

class UpdateCheck : public QObject {
  Q_OBJECT

 public:
  // How a check ended.
  enum class Outcome {
    NoConnection,         // the system reports no network connection
    ServerError,          // the server could not be reached or sent something wrong
    NoInformation,        // no version file the program may believe
    NotNeeded,            // the program is up to date
    Declined,             // the user did not want the update
    Stopped,              // stopped by the user or by the program ending
    Damaged,              // the installer is not what the version file names; deleted
    InstallerStarted,     // the installer runs; the program's end was requested
    InstallerNotStarted,  // the verified installer could not be started
  };
  Q_ENUM(Outcome)

  // The program title shown in the window and in the question.
  static constexpr char kProgramTitle[] = "Zuvanto Setup";

  // questions null: every offer is declined and warnings only go to the log.
  UpdateCheck(const Platform &platform, UpdateQuestions *questions, QObject *parent = nullptr);
  ~UpdateCheck() override;

  // The check run once after start. It tells nothing unless an update is found or an
  // error occurs. A platform without an update address has no automatic check.
  void checkAutomatically();
  // The check the user asked for.
  void checkNow();
  // Ends a running check: its downloads stop and nothing is started.
  void stop();
  bool isRunning() const { return m_running; }

 signals:
  void runningChanged(bool running);
  void captionChanged(const QString &caption);
  void statusChanged(const QString &status);
  // A new download begins: no progress yet.
  void progressCleared();
  // total <= 0: the server did not announce the size.
  void progress(qint64 received, qint64 total);
  void finished(UpdateCheck::Outcome outcome);
  // The installer runs: the program is to end now, so that it can be replaced.
  void programEndRequested();

 private:
  // The check from start to end; throws ZvError when the installer cannot be started.
  void run(bool fromStartButton);
  void trustExtraCertificates();
  Outcome checkAndInstall(bool fromStartButton, QString &installerFile);
  // Fetches and judges the version file and, after the user agreed, downloads the
  // installer into a new temporary file (installerFile). An outcome when the check
  // ended before the installer arrived.
  std::optional<Outcome> fetchInstaller(QString &installerFile);
  // The steps of fetchInstaller; each gives an outcome when the check ends there and
  // throws checkError for a failure of the server or of the connection.
  std::optional<Outcome> fetchVersionFile();
  std::optional<Outcome> judgeVersionFile();
  std::optional<Outcome> offerUpdate();
  void downloadInstaller(QString &installerFile);
  // Processes events until done() holds. False when the wait was ended by the
  // program ending instead; the check is then stopped.
  bool waitUntil(const std::function<bool()> &done);
  void wakeWait();
  void stopDownloads();
  void onVersionFileDownloaded();
  void onInstallerDownloaded();
  // Deletes the downloaded version file, if there is one.
  void removeVersionTempFile();
  void warn(const QString &text);
  void setRunning(bool running);

  Platform m_platform;
  UpdateQuestions *m_questions = nullptr;
  UpdateDownloader *m_versionDownloader = nullptr;
  UpdateDownloader *m_installerDownloader = nullptr;
  bool m_running = false;
  bool m_versionFileArrived = false;  // the version file download has ended
  bool m_installerArrived = false;    // the installer download has ended
  bool m_stopped = false;             // stop() was called (or the program is ending)
  QEventLoop *m_wait = nullptr;       // the wait in progress, if any
  bool m_woken = false;               // a flag of the check changed during the wait
  QString m_versionTempFile;          // the downloaded version file
  ServerVersionInfo m_release;        // the signed facts of the release being downloaded

  // The extra certificates were handed to the downloaders (once, at the first check).
  bool m_extraCertificatesRead = false;
};
