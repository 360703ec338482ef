#pragma once
// Whether the program offers a firmware update, and which image it would write. The
// offer's inputs come from outside (the link, the settings, the firmware folder); the
// offer is recomputed only when asked, because the two rules apply at different moments.

#include <QObject>
#include <QString>
#include <QStringList>

struct Platform;
class SettingsStore;

// The folder the images and the flasher are kept in, inside the user's documents.
QString firmwareFolderOf(const Platform &platform);

class FirmwareOffer : public QObject {
  Q_OBJECT

 public:
  explicit FirmwareOffer(const QString &firmwareFolder, QObject *parent = nullptr);

  QString firmwareFolder() const { return m_folder; }

  // --- inputs ----------------------------------------------------------------
  void setPortOpen(bool open) { m_portOpen = open; }
  // major < 0: no version is known (no box, or the handshake did not read it).
  void setBoxVersion(int major, int minor);
  // The store the user's choices are read from. Without one (before the firmware
  // windows exist) explicit mode and the EEPROM run count as off.
  void setSettingsStore(SettingsStore *store) { m_settings = store; }
  // Reads the image list from the firmware folder again.
  void refreshImages();
  // A box waits in its bootloader (its firmware update did not finish): its version
  // is unknown, so the newest image is offered for it, and the update writes to it
  // without a connected box.
  void setBootloaderWaiting(bool waiting) { m_bootloaderWaiting = waiting; }
  bool bootloaderWaiting() const { return m_bootloaderWaiting; }

  // --- what the inputs give ----------------------------------------------------
  QStringList images() const { return m_images; }
  // Index in images() of the image newer than the box, or -1.
  int newerImage() const;
  bool explicitMode() const;  // the user picks the image (Flash_Explicit)
  bool eepromWanted() const;  // explicit mode writes the EEPROM file too (Flash_EEPROM)
  bool offered() const { return m_offered; }

  // --- the two rules --------------------------------------------------------------
  // Both also offer the update while a box waits in its bootloader and there is an
  // image for it (explicit mode, or any image).
  // At any change of an input: (explicit mode with an open port, or a newer image)
  // and a known version.
  void update();
  // At the end of a handshake: (explicit mode or a newer image) and an open port and
  // a known version.
  void updateAfterHandshake();

 signals:
  // Emitted at each evaluation, also when the answer did not change.
  void offerChanged(bool offered);

 private:
  void publish(bool offered);
  bool offeredForBootloader() const;

  QString m_folder;
  QStringList m_images;
  SettingsStore *m_settings = nullptr;
  bool m_portOpen = false;
  // Until a box has been asked the version counts as known; only a closed port sets it to -1.
  int m_major = 0;
  int m_minor = 0;
  bool m_offered = false;
  bool m_bootloaderWaiting = false;
};
