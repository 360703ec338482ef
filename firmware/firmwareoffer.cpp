#include "firmwareoffer.h"

#include "boxsession.h"
#include "errorreport.h"
#include "imageselection.h"
#include "platform.h"
#include "settingsstore.h"

QString firmwareFolderOf(const Platform &platform) {
  return platform.documentsDir + QStringLiteral("/Zuvanto Configurator/FWUpdate");
}

FirmwareOffer::FirmwareOffer(BoxSession &session, SettingsStore &settings, const QString &firmwareFolder,
                             QObject *parent)
    : QObject(parent), m_session(session), m_choices(settings), m_folder(firmwareFolder) {
  // The session's signals arrive inside the handlers that drive it, which are guarded.
  connect(&session, &BoxSession::handshakeFinished, this, &FirmwareOffer::updateAfterHandshake);
  connect(&session, &BoxSession::portClosed, this, &FirmwareOffer::update);
  connect(&settings, &SettingsStore::changed, this, guarded([this] { update(); }));
}

bool FirmwareOffer::portOpen() const { return m_session.connected(); }

// Until a box has been asked the version counts as known (0.0); only a closed port
// makes it unknown.
int FirmwareOffer::boxMajor() const { return m_session.state().versionMajor; }

void FirmwareOffer::refreshImages() { m_images = listFileNames(m_folder, QString::fromLatin1(kImageNamePattern)); }

void FirmwareOffer::setBootloaderWaiting(bool waiting) {
  m_bootloaderWaiting = waiting;
  update();
}

int FirmwareOffer::newerImage() const {
  if (m_bootloaderWaiting) return findNewUpdate(m_images, -1, 0);  // every image is newer than no firmware
  return findNewUpdate(m_images, boxMajor(), m_session.state().versionMinor);
}

FirmwareOffer::Choice FirmwareOffer::choice(const QString &chosenFile) const {
  Choice choice;
  choice.inBootloader = m_bootloaderWaiting;
  if (explicitMode()) {
    choice.image = chosenFile;
    choice.writeEeprom = eepromWanted();
  } else if (const int index = newerImage(); index >= 0) {
    choice.image = m_images.at(index);
  }
  return choice;
}

void FirmwareOffer::update() {
  publish(offeredForBootloader() || firmwareUpdateOffered(
                                        explicitMode(), portOpen(), [this] { return newerImage(); }, boxMajor()));
}

void FirmwareOffer::updateAfterHandshake() {
  publish(offeredForBootloader() || firmwareUpdateOfferedAfterHandshake(
                                        explicitMode(), [this] { return newerImage(); }, portOpen(), boxMajor()));
}

bool FirmwareOffer::offeredForBootloader() const {
  return m_bootloaderWaiting && (explicitMode() || newerImage() >= 0);
}

void FirmwareOffer::publish(bool offered) {
  m_offered = offered;
  emit offerChanged(offered);
}
