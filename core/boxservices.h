#pragma once
// What every front end of the box stands on: it owns the box session, the hot-plug
// rules, the firmware offer, the flash procedure and the update check, created and
// wired to one another here and nowhere else. The window program (through the
// composition root, ui/programwindows.*), zuvanto-ctl (ctl/ctlprogram.cpp) and the MQTT
// bridge (bridge/bridgerun.cpp, followed through bridge/boxfollower.*) each build one and
// reach the box through it and its parts only, so that a box usable in one is usable in
// the others.
//
// It offers the opening of a port with its outcome (open(): an OpenOutcome, usable by
// the session's one rule, BoxState::usable), the boxes plugged in (boxPorts(),
// startPorts() and the signals that follow them, usbInstanceOfPort() for the bridge's
// box id), the opening of each box that arrives (openArrivingBoxes(), for front ends
// without a port list), and the box left waiting in its bootloader
// (bootloaderWaiting(), bootloaderDevicePaths()).
//
// A front end uses only some of the parts: each part is created, with its wiring,
// when it is first asked for (zuvanto-ctl opens a box without watching the bus or
// the settings file). The session exists from the start.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "boxsession.h"
#include "platform.h"

class FirmwareOffer;
class FlashProcedure;
class HotplugRules;
class SettingsStore;
class UpdateCheck;
class UpdateQuestions;

class BoxServices : public QObject {
  Q_OBJECT

 public:
  // settings: where the firmware offer reads the user's choices; it outlives this.
  // updateQuestions: what the update check asks and tells the user (null: nobody is
  // asked, offers are declined); it outlives this.
  BoxServices(const Platform &platform, SettingsStore &settings, UpdateQuestions *updateQuestions = nullptr,
              QObject *parent = nullptr);
  ~BoxServices() override;

  const Platform &platform() const { return m_platform; }

  // --- the parts --------------------------------------------------------------------
  BoxSession &session() { return *m_session; }
  // Watches the bus. Closes the session's port when it leaves the port list, and tells
  // the flash procedure of the bootloader's arrival.
  HotplugRules &hotplug();
  // Observes the session and the settings; knows whether a box waits in its bootloader.
  FirmwareOffer &firmwareOffer();
  // Sends the session's box into its bootloader and takes it back as usable by the
  // session's rule (BoxState::usable).
  FlashProcedure &flashProcedure();
  UpdateCheck &updateCheck();

  // --- the box -------------------------------------------------------------------------
  // The ports of the boxes plugged in now (by their USB identity).
  QStringList boxPorts() const;
  // The ports a front end starts with, and from then on follows through portsRefreshed
  // and portToOpen: the box ports where ports are listed by USB identity, none where
  // the system can only list every port. Starts watching the bus.
  QStringList startPorts();
  // The USB serial number (else the place on the bus) of the device behind a port;
  // empty when the port is not a USB device that is plugged in now.
  QString usbInstanceOfPort(const QString &port) const;
  // Closes the open port, opens this one and runs the handshake: the outcome says
  // whether the box can be used, and why not.
  OpenOutcome open(const QString &port) { return m_session->choosePort(port); }
  // Opens the port of each box the hot-plug rules announce (a front end without a port
  // list of its own, waiting for the box's return after a firmware update).
  void openArrivingBoxes();
  // The USB device paths of the boxes waiting in their bootloader now.
  QStringList bootloaderDevicePaths() const;
  // A box waits in its bootloader while no firmware update runs: an update did not
  // finish (the program was ended, the cable pulled). One that appears during an
  // update is that update's own.
  bool bootloaderWaiting();

 signals:
  // The port list after a device came or went.
  void portsRefreshed(const QStringList &ports);
  // A box arrived: the port to open (see HotplugRules::portToOpen).
  void portToOpen(const QString &port);
  // A removal has been handled, and the session's port closed where it was gone.
  void portRemovalHandled();
  // The bootloader came or went, or an update began or ended; emitted at each of
  // these, also when the answer stayed the same.
  void bootloaderWaitingChanged(bool waiting);

 private:
  void judgeBootloaderWaiting();

  Platform m_platform;
  SettingsStore &m_settings;
  UpdateQuestions *m_updateQuestions;
  std::unique_ptr<BoxSession> m_session;
  std::unique_ptr<HotplugRules> m_hotplug;
  std::unique_ptr<FirmwareOffer> m_offer;
  std::unique_ptr<FlashProcedure> m_procedure;
  std::unique_ptr<UpdateCheck> m_updateCheck;
};
