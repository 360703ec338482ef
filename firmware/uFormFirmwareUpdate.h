#pragma once
// The firmware update window: shows the chosen image and runs the flashing procedure.

#include <QDialog>
#include <QStringList>

#include "app/platform.h"

class TFormFirmwareUpdate : public QDialog {
  Q_OBJECT

 public:
  explicit TFormFirmwareUpdate(const Platform &platform, QWidget *parent = nullptr);
  ~TFormFirmwareUpdate() override;

  QStringList FirmwareFiles;       // image names found in the firmware folder
  bool Bootloader_Ready = false;   // set when the box's bootloader arrives

  // Fills list with the files of folder that match mask; true when any was found.
  bool GetFilenames(const QString &folder, const QString &mask, QStringList &list);
  // Index in FirmwareFiles of the image to offer for the connected box, or -1.
  int FindNewUpdate();
  bool Flash_Explicit();
  bool Flash_EEPROM();

 private:
  Platform Platform_;
};

extern TFormFirmwareUpdate *FormFirmwareUpdate;
