#pragma once
// The firmware update window: shows the image to flash and runs the flashing
// procedure (box into its bootloader, flasher runs, launch of the new firmware).

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/platform.h"

namespace Ui {
class FirmwareUpdateDialog;
}
struct PtyRunResult;

class FirmwareUpdateDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FirmwareUpdateDialog(const Platform &platform, QWidget *parent = nullptr);
  ~FirmwareUpdateDialog() override;

  QStringList FirmwareFiles;       // image names found in the firmware folder, sorted
  bool bootloaderReady = false;   // set by the hot-plug handling when the bootloader arrives

  // Replaces FileList by the names of the files in Path that match Mask (sorted by
  // name); true when any was found. A missing folder gives an empty list.
  bool GetFilenames(const QString &Path, const QString &Mask, QStringList &FileList);
  // Index in FirmwareFiles of the newest image that is newer than the connected box, or -1.
  int FindNewUpdate();
  bool Flash_Explicit();
  bool Flash_EEPROM();

  // The firmware folder: the personal data path followed by "FWUpdate" (no separator).
  QString FirmwareFolder() const;
  // True from the click on proceedButton until the procedure has ended.
  bool Running() const { return Running_; }

  // --- handlers ----------------------------------------------------------------
  // Each showing: log, pictures and warning reset, image list filled, the update
  // button enabled when there is something to flash; in explicit mode the chooser
  // is shown first.
  void onShowing();
  // Shows the name of the image that would be flashed.
  void onActivated();
  // The flashing procedure. The buttons are enabled again however it ends.
  void onProceedClicked();
  // One piece of the flasher's output: a new log line when StartsOnNewLine, otherwise
  // appended to the last line, so that a line built piece by piece grows in the log.
  void onFlasherOutput(const QString &S, bool StartsOnNewLine);
  void onCloseClicked();

  Ui::FirmwareUpdateDialog *ui;

  // Shows or hides the window. A showing runs onShowing first, so in explicit mode the
  // chooser appears before the rest of the window.
  void setVisible(bool visible) override;

 public slots:
  // Close box, Escape and closeButton: while the procedure runs, the window closes
  // once it has ended well; after a failure it stays open with the reason.
  void reject() override;

 protected:
  bool event(QEvent *event) override;

 private:
  // The procedure after the guard; true when the write succeeded and the box came back.
  bool runProcedure();
  // Lets events through in passes until done() holds (true) or limitMs have passed
  // (false; no limit when limitMs <= 0); eachPass runs at every pass.
  bool waitInPasses(int limitMs, const std::function<bool()> &done, const std::function<void()> &eachPass = {});
  bool waitForBootloader();
  bool waitForBoxReturn();
  PtyRunResult runFlasher(const QStringList &arguments);
  void startLaunchRun(const QString &flasher);
  void flasherOutput(const QString &piece);
  void addLogLine(const QString &line);
  void appendToTopLine(const QString &text);
  void clearLog();
  void showWarning();
  void showReason(const QString &reason);
  void logRunEnd(const PtyRunResult &run);

  Platform Platform_;
  bool Running_ = false;
  bool CloseWanted_ = false;
  bool LogHasLines_ = false;      // logView holds at least one line (an empty line counts)
  bool OutputLineOpen_ = false;   // the flasher's last piece did not end its line
  QString Flasher_;               // the flasher of the procedure that runs
};

extern FirmwareUpdateDialog *FormFirmwareUpdate;
