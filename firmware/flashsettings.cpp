#include "flashsettings.h"

#include "settingsstore.h"

namespace {
const QString kExplicitKey = QStringLiteral("Flash_Explicit");
const QString kEepromKey = QStringLiteral("Flash_EEPROM");
}  // namespace

bool FlashSettings::explicitMode() const { return m_store.readBoolean(kExplicitKey, false); }

bool FlashSettings::writeEeprom() const { return m_store.readBoolean(kEepromKey, false); }

void FlashSettings::setWriteEeprom(bool on) { m_store.writeBoolean(kEepromKey, on); }
