#pragma once
// The user's choices for a firmware update, as the settings file keeps them. The
// keys are named here and nowhere else.

class SettingsStore;

class FlashSettings {
 public:
  explicit FlashSettings(SettingsStore &store) : m_store(store) {}

  // The user picks the image to write instead of the newest one (Flash_Explicit).
  bool explicitMode() const;
  // The image's EEPROM file is written too, in explicit mode (Flash_EEPROM).
  bool writeEeprom() const;
  void setWriteEeprom(bool on);

 private:
  SettingsStore &m_store;
};
