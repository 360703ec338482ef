#include "ui/programwindows.h"

#include "device/comport.h"
#include "device/protocol.h"
#include "firmware/firmwareoffer.h"
#include "firmware/flashprocedure.h"
#include "ui/errordialog.h"
#include "ui/mainwindow.h"
#include "ui/firmwarefiledialog.h"
#include "ui/firmwareupdatedialog.h"
#include "ui/remotewindow.h"
#include "ui/updatewindow.h"

namespace {

// The firmware objects and windows, wired to the main window. The offer exists before
// the main window, whose start-up handshake already asks it.
FirmwareUpdateDialog *createFirmwareWindows(const Platform &platform, MainWindow *main, FirmwareOffer *offer) {
  offer->setParent(main);
  auto *procedure = new FlashProcedure(platform, offer->firmwareFolder(), main);
  procedure->setBootloaderRequest([main] { main->writeToPort(protocol::cmdBootloader()); });
  procedure->setBoxReturnCheck([main] { return main->port().Connected() && main->versionMajor >= 0; });
  QObject::connect(main, &MainWindow::bootloaderArrived, procedure, &FlashProcedure::onBootloaderArrived);
  auto *files = new FirmwareFileDialog(main->settings(), offer->firmwareFolder(), main);
  auto *dialog = new FirmwareUpdateDialog(*offer, *procedure, *files, main);
  QObject::connect(main, &MainWindow::firmwareUpdateRequested, dialog, &QDialog::exec);
  // Until now the user's choices counted as off, as before the firmware window existed.
  offer->setSettingsStore(&main->settings());
  return dialog;
}

}  // namespace

void createProgramWindows(const Platform &platform) {
  installErrorDialog();
  // Each window's creation handler runs before the next window exists; the main
  // window's own reference is set inside its constructor.
  auto *offer = new FirmwareOffer(firmwareFolderOf(platform));
  auto *main = new MainWindow(platform, *offer);
  createFirmwareWindows(platform, main, offer);
  FormRemote = new RemoteWindow(platform, Mainform);
  auto *updateCheck = new UpdateCheck(platform, Mainform);
  updateCheck->setEndProgram([mainWindow = Mainform] { mainWindow->close(); });
  auto *updateWindow = new UpdateWindow(updateCheck, Mainform);
  QObject::connect(Mainform, &MainWindow::startupCheckDue, updateCheck, &UpdateCheck::checkAutomatically);
  QObject::connect(Mainform, &MainWindow::updateWindowRequested, updateWindow, &UpdateWindow::showWithStartButton);
}

void destroyProgramWindows() {
  // The secondary windows and the firmware objects are children of the main window
  // and go with it.
  delete Mainform;
}
