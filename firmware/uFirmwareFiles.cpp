#include "firmware/uFirmwareFiles.h"

TFormFirmwareFiles *FormFirmwareFiles = nullptr;

TFormFirmwareFiles::TFormFirmwareFiles(const Platform &platform, QWidget *parent)
    : QDialog(parent), Platform_(platform) {
  setObjectName(QStringLiteral("FormFirmwareFiles"));
}

TFormFirmwareFiles::~TFormFirmwareFiles() {
  if (FormFirmwareFiles == this)
    FormFirmwareFiles = nullptr;
}
