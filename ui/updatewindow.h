#pragma once
// The web update window: looks on the maker's server for a newer program, asks the
// user, downloads the installer, checks it against the signed version file, starts
// it and ends the program.
//
// A check runs on the user-interface thread and waits for its downloads in nested
// event loops, so the window (closeButton) and the rest of the program stay served
// while it waits. The automatic check and the check from startButton share the flags
// and downloaders below; a check asked for while another runs is refused.

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "app/platform.h"
#include "webupdate/versionfile.h"

namespace Ui {
class UpdateWindow;
}
class QEventLoop;
class UpdateDownloader;

class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  // The program title shown in the window and in the question.
  static constexpr char kProgramTitle[] = "Zuvanto Setup";

  explicit UpdateWindow(const Platform &platform, QWidget *parent = nullptr);
  ~UpdateWindow() override;

  // The check run once by the main window's startupTimer. It shows nothing unless an
  // update is found or an error occurs. A platform without an update address (tests
  // of other windows) has no automatic check.
  void checkAutoUpdate();
  // Makes startButton visible (the main window's updateWindowAction); it stays disabled
  // while a check runs.
  void showStartButton();

  // One check: fetches the version file, judges it and, after the user agreed,
  // downloads the installer into a new temporary file, whose path InstallerFile
  // receives (the file is named only once the server's "Filename" is known, so it
  // keeps that file's extension). True when the installer download was started and
  // has stopped running.
  bool checkWebUpdate(const QString &VersionFileName, const QUrl &BaseURL, const QString &ProgramPath,
                      QString &InstallerFile, const QString &ProgramTitle);

  // --- handlers ----------------------------------------------------------------
  void onStartClicked();
  void onCloseClicked();
  void onShowing();
  void onClosing();
  void onVersionFileDownloaded();
  void onInstallerDownloaded();
  void onDownloadProgress(qint64 Position, qint64 TotalSize);

  bool checkRunning() const { return CheckRunning; }

  Ui::UpdateWindow *ui;  // the components, by their design names
  UpdateDownloader *updateDownloader = nullptr;  // the version file
  UpdateDownloader *installerDownloader = nullptr;  // the installer

  bool verfile = false;       // the version file download has ended
  bool downloadfile = false;  // the installer download has ended
  bool stopped = false;       // closeButton was pressed (or the program is ending)

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  // checkAutoUpdate and onStartClicked: the check, then verification, the success
  // message, the start of the installer and the end of the program.
  void runCheck(bool fromStartbutton);
  // Processes events until done() holds. False when the wait was ended by the
  // program ending instead; the check is then stopped.
  bool waitUntil(const std::function<bool()> &done);
  void wakeWait();
  void stopDownloads();
  // Deletes the downloaded version file, if there is one.
  void removeVersionTempFile();
  void endProgram();
  QString localVersionFilePath(const QString &ProgramPath, const QString &VersionFileName) const;

  Platform Platform_;
  bool CheckRunning = false;
  bool Positioned = false;         // centred over the main window once, then left alone
  QEventLoop *Wait = nullptr;      // the wait in progress, if any
  bool Woken = false;              // a flag of the check changed during the wait
  QString VersionTempFile;         // the downloaded version file
  ServerVersionInfo Release;       // the signed facts of the release being downloaded
};

extern UpdateWindow *Formwebupdate;
