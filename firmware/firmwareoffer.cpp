#include "firmwareoffer.h"

#include "platform.h"
#include "settingsstore.h"
#include "imageselection.h"

QString firmwareFolderOf(const Platform &platform) {
  return platform.documentsDir + QStringLiteral("/Zuvanto Configurator/FWUpdate");
}

FirmwareOffer::FirmwareOffer(const QString &firmwareFolder, QObject *parent)
    : QObject(parent), m_folder(firmwareFolder) {}

void FirmwareOffer::setBoxVersion(int major, int minor) {
  m_major = major;
  m_minor = minor;
}

void FirmwareOffer::refreshImages() { listFileNames(m_folder, QString::fromLatin1(kImageNamePattern), m_images); }

int FirmwareOffer::newerImage() const {
  if (m_bootloaderWaiting) return findNewUpdate(m_images, -1, 0);  // every image is newer than no firmware
  return findNewUpdate(m_images, m_major, m_minor);
}

bool FirmwareOffer::explicitMode() const {
  return m_settings && m_settings->readBoolean(QStringLiteral("Flash_Explicit"), false);
}

bool FirmwareOffer::eepromWanted() const {
  return m_settings && m_settings->readBoolean(QStringLiteral("Flash_EEPROM"), false);
}

void FirmwareOffer::update() {
  publish(offeredForBootloader() || firmwareUpdateOffered(
                                        explicitMode(), m_portOpen, [this] { return newerImage(); }, m_major));
}

void FirmwareOffer::updateAfterHandshake() {
  publish(offeredForBootloader() || firmwareUpdateOfferedAfterHandshake(
                                        explicitMode(), [this] { return newerImage(); }, m_portOpen, m_major));
}

bool FirmwareOffer::offeredForBootloader() const {
  return m_bootloaderWaiting && (explicitMode() || newerImage() >= 0);
}

void FirmwareOffer::publish(bool offered) {
  m_offered = offered;
  emit offerChanged(offered);
}
