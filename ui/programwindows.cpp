#include "programwindows.h"

#include "errorreport.h"
#include "languageservice.h"
#include "settingsstore.h"
#include "boxsession.h"
#include "comport.h"
#include "hotplugrules.h"
#include "portenumerator.h"
#include "usbwatcherbackend.h"
#include "firmwareoffer.h"
#include "flashprocedure.h"
#include "errordialog.h"
#include "firmwarefiledialog.h"
#include "firmwareupdatedialog.h"
#include "mainwindow.h"
#include "remotewindow.h"
#include "updatewindow.h"
#include "updatecheck.h"

ProgramWindows::ProgramWindows(const Platform &platform) {
  installErrorDialog();
  createServices(platform);
  m_session = std::make_unique<BoxSession>(platform.ticks);
  m_hotplug =
      std::make_unique<HotplugRules>(platform.ports, platform.makeUsbBackend ? platform.makeUsbBackend() : nullptr,
                                     platform.ticks, platform.hardwareIdListing);
  BoxSession *session = m_session.get();
  m_hotplug->setOpenPortName([session] { return session->connected() ? session->port().portName() : QString(); });
  QObject::connect(m_hotplug.get(), &HotplugRules::openPortGone, session, &BoxSession::closePort);
  m_firmwareOffer = std::make_unique<FirmwareOffer>(firmwareFolderOf(platform));

  m_mainWindow =
      std::make_unique<MainWindow>(platform, *m_settings, *m_language, *m_session, *m_hotplug, *m_firmwareOffer);
  MainWindow *main = m_mainWindow.get();
  createFirmwareWindows(platform);
  m_remoteWindow = new RemoteWindow(
      platform, *m_session, [main] { return main->switchTimeValue(); }, main);
  m_updateCheck = new UpdateCheck(platform, main);
  m_updateCheck->setEndProgram([main] { main->close(); });
  m_updateWindow = new UpdateWindow(m_updateCheck, main);
  connectMainWindow();
}

ProgramWindows::~ProgramWindows() {
  // The windows go before the session, the watcher and the offer they show.
  m_mainWindow.reset();
  m_firmwareOffer.reset();
  m_hotplug.reset();
  m_session.reset();
  m_language.reset();
  m_settings.reset();
}

void ProgramWindows::createServices(const Platform &platform) {
  removeInterruptedSaves(platform.configFile);
  m_settings = std::make_unique<SettingsStore>(platform.configFile);
  // Loaded before any window exists, so that every window is built in this language.
  m_language = std::make_unique<LanguageService>(*m_settings, platform.programDir);
  m_language->start();
}

void ProgramWindows::createFirmwareWindows(const Platform &platform) {
  MainWindow *main = m_mainWindow.get();
  BoxSession *session = m_session.get();
  FirmwareOffer *offer = m_firmwareOffer.get();
  m_flashProcedure = new FlashProcedure(platform, offer->firmwareFolder(), main);
  // The box leaves for its bootloader with the switch time the user last gave it.
  m_flashProcedure->setBootloaderRequest([session, main] {
    main->sendPendingSwitchTime();
    session->sendBootloader();
  });
  m_flashProcedure->setBoxReturnCheck([session] { return session->state().usable; });
  m_firmwareFileDialog = new FirmwareFileDialog(*m_settings, offer->firmwareFolder(), main);
  m_firmwareUpdateDialog = new FirmwareUpdateDialog(*offer, *m_flashProcedure, *m_firmwareFileDialog, main);
  // Until now the user's choices counted as off, as before the firmware window existed.
  offer->setSettingsStore(&*m_settings);
}

void ProgramWindows::connectBootloaderNotice() {
  // A bootloader that appears while no update runs belongs to a box whose update did
  // not finish (the program was ended, the cable pulled): the main window offers to
  // write its firmware. One that appears during an update is that update's own.
  MainWindow *main = m_mainWindow.get();
  HotplugRules *hotplug = m_hotplug.get();
  FlashProcedure *procedure = m_flashProcedure;
  auto show = guarded([main, hotplug, procedure] {
    main->showBootloaderWaiting(!procedure->running() && hotplug->bootloaderPlugged());
  });
  QObject::connect(hotplug, &HotplugRules::bootloaderArrived, main, show);
  QObject::connect(hotplug, &HotplugRules::bootloaderLeft, main, show);
  QObject::connect(procedure, &FlashProcedure::runningChanged, main, show);
  show();
}

void ProgramWindows::connectMainWindow() {
  MainWindow *main = m_mainWindow.get();
  FirmwareUpdateDialog *firmware = m_firmwareUpdateDialog;
  RemoteWindow *remote = m_remoteWindow;
  UpdateWindow *update = m_updateWindow;
  QObject::connect(m_hotplug.get(), &HotplugRules::bootloaderArrived, m_flashProcedure,
                   &FlashProcedure::onBootloaderArrived);
  connectBootloaderNotice();
  QObject::connect(main, &MainWindow::firmwareUpdateRequested, firmware, [firmware] { firmware->exec(); });
  QObject::connect(main, &MainWindow::remoteWindowRequested, remote, [remote, main] { remote->showCentredOver(main); });
  QObject::connect(main, &MainWindow::updateWindowRequested, update, &UpdateWindow::showWithStartButton);
  QObject::connect(main, &MainWindow::startupCheckDue, m_updateCheck, &UpdateCheck::checkAutomatically);
}
