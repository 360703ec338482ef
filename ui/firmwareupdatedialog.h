#pragma once
// The firmware update window: shows the image to flash, starts the flash procedure
// and shows its log and outcome.

#include <QDialog>
#include <QString>

#include "flashprocedure.h"

namespace Ui {
class FirmwareUpdateDialog;
}
class FirmwareFileDialog;
class FirmwareOffer;

class FirmwareUpdateDialog : public QDialog {
  Q_OBJECT

 public:
  // files is the chooser of explicit mode; it becomes a child of this window.
  FirmwareUpdateDialog(FirmwareOffer &offer, FlashProcedure &procedure, FirmwareFileDialog &files,
                       QWidget *parent = nullptr);
  ~FirmwareUpdateDialog() override;

  // True from the click on proceedButton until the procedure has ended.
  bool running() const { return m_running; }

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
  // The procedure after the guard; true when the write succeeded and the box came back.
  bool runProcedure();
  void connectProcedure();
  void flasherOutput(const QString &piece);
  void addLogLine(const QString &line);
  void appendToTopLine(const QString &text);
  void clearLog();
  void showWarning();
  void showReason(const QString &reason);
  void showWritten(bool ok, const QString &reason);

  Ui::FirmwareUpdateDialog *ui;
  FirmwareOffer &m_offer;
  FlashProcedure &m_procedure;
  FirmwareFileDialog &m_files;
  bool m_running = false;
  bool m_closeWanted = false;
  bool m_logHasLines = false;     // logView holds at least one line (an empty line counts)
  bool m_outputLineOpen = false;  // the flasher's last piece did not end its line
};
