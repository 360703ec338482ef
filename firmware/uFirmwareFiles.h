#pragma once
// The firmware file chooser: in explicit mode the user picks the image to flash here
// and decides whether the EEPROM file is written too. Its texts are the same in every
// language, so it is never re-translated.

#include <QDialog>
#include <QString>

#include "app/platform.h"

namespace Ui {
class TFormFirmwareFiles;
}

class TFormFirmwareFiles : public QDialog {
  Q_OBJECT

 public:
  explicit TFormFirmwareFiles(const Platform &platform, QWidget *parent = nullptr);
  ~TFormFirmwareFiles() override;

  // --- handlers ----------------------------------------------------------------
  // Fills the list from the firmware folder and shows the EEPROM setting. A missing
  // or unreadable folder leaves the list empty and raises the error report.
  void FormShow();
  void CheckBox_eepromClick();  // stores Flash_EEPROM at once
  void FileListBoxChange();     // SelectButton only for a file that exists
  void FileListBoxDblClick();   // closes the chooser on an existing file
  void SelectButtonClick();

  // The folder the list shows, with a trailing separator; set when the chooser is shown.
  QString Directory() const { return Directory_; }
  // Full path (folder, separator, name) of the selected entry; empty when none is.
  QString SelectedFile() const;

  Ui::TFormFirmwareFiles *ui;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  bool selectedFileExists() const;

  Platform Platform_;
  QString Directory_;
};

extern TFormFirmwareFiles *FormFirmwareFiles;
