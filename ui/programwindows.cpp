#include "ui/programwindows.h"

#include "device/boxsession.h"
#include "device/comport.h"
#include "discovery/hotplugrules.h"
#include "discovery/portenumerator.h"
#include "discovery/usbwatcherbackend.h"
#include "ui/errordialog.h"
#include "ui/firmwarefiledialog.h"
#include "ui/firmwareupdatedialog.h"
#include "ui/mainwindow.h"
#include "ui/remotewindow.h"
#include "ui/updatewindow.h"

ProgramWindows::ProgramWindows(const Platform &platform) {
  installErrorDialog();
  m_session = std::make_unique<BoxSession>(platform.ticks);
  m_hotplug = std::make_unique<HotplugRules>(platform.ports,
                                             platform.makeUsbBackend ? platform.makeUsbBackend() : nullptr,
                                             platform.ticks, platform.hardwareIdListing);
  BoxSession *session = m_session.get();
  m_hotplug->setOpenPortName([session] { return session->connected() ? session->port().portName() : QString(); });
  QObject::connect(m_hotplug.get(), &HotplugRules::openPortGone, session, &BoxSession::closePort);

  m_mainWindow = std::make_unique<MainWindow>(platform, *m_session, *m_hotplug);
  MainWindow *main = m_mainWindow.get();
  // The firmware and update windows still find their neighbours through these.
  Mainform = main;
  m_firmwareUpdateDialog = new FirmwareUpdateDialog(platform, main);
  FormFirmwareUpdate = m_firmwareUpdateDialog;
  m_remoteWindow = new RemoteWindow(platform, *m_session, [main] { return main->switchTimeValue(); }, main);
  m_firmwareFileDialog = new FirmwareFileDialog(platform, m_firmwareUpdateDialog);
  FormFirmwareFiles = m_firmwareFileDialog;
  m_updateWindow = new UpdateWindow(platform, main);
  Formwebupdate = m_updateWindow;
  connectMainWindow();
}

ProgramWindows::~ProgramWindows() {
  // The windows go before the session and the watcher they show.
  m_mainWindow.reset();
  m_hotplug.reset();
  m_session.reset();
}

void ProgramWindows::connectMainWindow() {
  MainWindow *main = m_mainWindow.get();
  FirmwareUpdateDialog *firmware = m_firmwareUpdateDialog;
  RemoteWindow *remote = m_remoteWindow;
  UpdateWindow *update = m_updateWindow;
  main->setFirmwareQueries({[firmware] { return firmware->FindNewUpdate(); },
                            [firmware] { return firmware->Flash_Explicit(); },
                            [firmware](const QString &folder, const QString &mask) {
                              firmware->GetFilenames(folder, mask, firmware->FirmwareFiles);
                            }});
  // The flashing waits for the bootloader by watching this flag.
  QObject::connect(m_hotplug.get(), &HotplugRules::bootloaderArrived, firmware,
                   [firmware] { firmware->bootloaderReady = true; });
  QObject::connect(main, &MainWindow::firmwareUpdateRequested, firmware, [firmware] { firmware->exec(); });
  QObject::connect(main, &MainWindow::remoteWindowRequested, remote, [remote, main] { remote->showCentredOver(main); });
  QObject::connect(main, &MainWindow::updateWindowRequested, update, [update] {
    update->show();
    update->raise();
    update->showStartButton();
  });
  QObject::connect(main, &MainWindow::startupCheckDue, update, [update] { update->checkAutoUpdate(); });
}
