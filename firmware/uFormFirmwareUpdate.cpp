/*
 * A dialog for the firmware update. Its two flash options are read from the main window's
 * settings, and each is false when no main window exists or the key is absent.
 */
#include "firmware/uFormFirmwareUpdate.h"

#include "app/settingsstore.h"
#include "app/umain.h"

TFormFirmwareUpdate *FormFirmwareUpdate = nullptr;

TFormFirmwareUpdate::TFormFirmwareUpdate(const Platform &platform, QWidget *parent)
    : QDialog(parent), Platform_(platform) {
  setObjectName(QStringLiteral("FormFirmwareUpdate"));
}

TFormFirmwareUpdate::~TFormFirmwareUpdate() {
  // Resets the global only when it still refers to this window.
  if (FormFirmwareUpdate == this)
    FormFirmwareUpdate = nullptr;
}

bool TFormFirmwareUpdate::GetFilenames(const QString &, const QString &, QStringList &list) {
  list.clear();
  return false;
}

int TFormFirmwareUpdate::FindNewUpdate() { return -1; }

bool TFormFirmwareUpdate::Flash_Explicit() {
  return Mainform && Mainform->settings().ReadBoolean(QStringLiteral("Flash_Explicit"), false);
}

bool TFormFirmwareUpdate::Flash_EEPROM() {
  return Mainform && Mainform->settings().ReadBoolean(QStringLiteral("Flash_EEPROM"), false);
}
