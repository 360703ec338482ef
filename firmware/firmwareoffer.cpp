#include "firmware/firmwareoffer.h"

#include "app/platform.h"
#include "app/settingsstore.h"
#include "firmware/imageselection.h"

QString firmwareFolderOf(const Platform &platform) {
  return platform.documentsDir + QStringLiteral("/Zuvanto Configurator/FWUpdate");
}

FirmwareOffer::FirmwareOffer(const QString &firmwareFolder, QObject *parent)
    : QObject(parent), folder_(firmwareFolder) {}

void FirmwareOffer::setBoxVersion(int major, int minor) {
  major_ = major;
  minor_ = minor;
}

void FirmwareOffer::refreshImages() {
  GetFilenames(folder_, QString::fromLatin1(kImageNamePattern), images_);
}

int FirmwareOffer::newerImage() const { return FindNewUpdate(images_, major_, minor_); }

bool FirmwareOffer::explicitMode() const {
  return settings_ && settings_->ReadBoolean(QStringLiteral("Flash_Explicit"), false);
}

bool FirmwareOffer::eepromWanted() const {
  return settings_ && settings_->ReadBoolean(QStringLiteral("Flash_EEPROM"), false);
}

void FirmwareOffer::update() {
  publish(firmwareUpdateOffered(explicitMode(), portOpen_, [this] { return newerImage(); }, major_));
}

void FirmwareOffer::updateAfterHandshake() {
  publish(firmwareUpdateOfferedAfterHandshake(explicitMode(), [this] { return newerImage(); }, portOpen_, major_));
}

void FirmwareOffer::publish(bool offered) {
  offered_ = offered;
  emit offerChanged(offered);
}
