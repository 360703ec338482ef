#pragma once
// Whether the program offers a firmware update, which image it would write and how.
// The offer observes its inputs: the box session (a finished handshake, a closed
// port), the settings file (the user's choices) and, when asked to read it again, the
// firmware folder. The two rules apply at different moments, so each input change
// runs the rule of its moment.

#include <QObject>
#include <QString>
#include <QStringList>

#include "flashsettings.h"

struct Platform;
class BoxSession;
class SettingsStore;

// The folder the images and the flasher are kept in, inside the user's documents.
QString firmwareFolderOf(const Platform &platform);

class FirmwareOffer : public QObject {
  Q_OBJECT

 public:
  FirmwareOffer(BoxSession &session, SettingsStore &settings, const QString &firmwareFolder, QObject *parent = nullptr);

  QString firmwareFolder() const { return m_folder; }

  // --- inputs besides the session and the settings -------------------------------
  // Reads the image list from the firmware folder again.
  void refreshImages();
  // A box waits in its bootloader (its firmware update did not finish): its version
  // is unknown, so the newest image is offered for it, and the update writes to it
  // without a connected box. Re-evaluates the offer.
  void setBootloaderWaiting(bool waiting);
  bool bootloaderWaiting() const { return m_bootloaderWaiting; }

  // --- what the inputs give ----------------------------------------------------
  QStringList images() const { return m_images; }
  // Index in images() of the image newer than the box, or -1.
  int newerImage() const;
  bool explicitMode() const { return m_choices.explicitMode(); }  // the user picks the image
  bool eepromWanted() const { return m_choices.writeEeprom(); }   // explicit mode writes the EEPROM file too
  bool offered() const { return m_offered; }

  // What an update started now writes. chosenFile is the user's pick, used in explicit
  // mode (empty: nothing picked); otherwise the image newer than the box is written.
  struct Choice {
    QString image;              // a name in the firmware folder or a full path; empty: nothing to write
    bool writeEeprom = false;   // the image's EEPROM file too (explicit mode only)
    bool inBootloader = false;  // the box already waits in its bootloader
  };
  Choice choice(const QString &chosenFile) const;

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
  bool portOpen() const;
  int boxMajor() const;

  BoxSession &m_session;
  FlashSettings m_choices;
  QString m_folder;
  QStringList m_images;
  bool m_offered = false;
  bool m_bootloaderWaiting = false;
};
