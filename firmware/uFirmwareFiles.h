#pragma once
// The firmware file chooser.

#include <QDialog>

#include "app/platform.h"

class TFormFirmwareFiles : public QDialog {
  Q_OBJECT

 public:
  explicit TFormFirmwareFiles(const Platform &platform, QWidget *parent = nullptr);
  ~TFormFirmwareFiles() override;

 private:
  Platform Platform_;
};

extern TFormFirmwareFiles *FormFirmwareFiles;
