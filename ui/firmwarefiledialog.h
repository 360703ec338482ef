#pragma once
// The firmware file chooser: in explicit mode the user picks the image to flash here
// and decides whether the EEPROM file is written too. Its texts are the same in every
// language, so it is never re-translated.

#include <QDialog>
#include <QString>

namespace Ui {
class FirmwareFileDialog;
}
class SettingsStore;

class FirmwareFileDialog : public QDialog {
  Q_OBJECT

 public:
  // folder is the firmware folder (without trailing separator); settings holds the EEPROM choice.
  FirmwareFileDialog(SettingsStore &settings, const QString &folder, QWidget *parent = nullptr);
  ~FirmwareFileDialog() override;

  // The folder the list shows, with a trailing separator; set when the chooser is shown.
  QString directory() const { return m_directory; }
  // Full path (folder, separator, name) of the selected entry; empty when none is.
  QString selectedFile() const;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  // --- handlers ----------------------------------------------------------------
  // Fills the list from the firmware folder and shows the EEPROM setting. A missing
  // or unreadable folder leaves the list empty and raises the error report.
  void onShowing();
  void onEepromClicked();      // stores the EEPROM choice at once
  void onFileChosen();         // selectButton only for a file that exists
  void onFileDoubleClicked();  // closes the chooser on an existing file
  void onSelectClicked();

  bool selectedFileExists() const;

  Ui::FirmwareFileDialog *ui;
  SettingsStore &m_settings;
  QString m_folder;
  QString m_directory;
};
