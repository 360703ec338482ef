#include "ui/programwindows.h"

#include "ui/errordialog.h"
#include "ui/mainwindow.h"
#include "ui/firmwarefiledialog.h"
#include "ui/firmwareupdatedialog.h"
#include "ui/remotewindow.h"
#include "ui/updatewindow.h"

void createProgramWindows(const Platform &platform) {
  installErrorDialog();
  // Each window's creation handler runs before the next window exists; the main
  // window's own reference is set inside its constructor.
  new MainWindow(platform);
  FormFirmwareUpdate = new FirmwareUpdateDialog(platform, Mainform);
  FormRemote = new RemoteWindow(platform, Mainform);
  FormFirmwareFiles = new FirmwareFileDialog(platform, FormFirmwareUpdate);
  auto *updateCheck = new UpdateCheck(platform, Mainform);
  updateCheck->setEndProgram([mainWindow = Mainform] { mainWindow->close(); });
  auto *updateWindow = new UpdateWindow(updateCheck, Mainform);
  QObject::connect(Mainform, &MainWindow::startupCheckDue, updateCheck, &UpdateCheck::checkAutomatically);
  QObject::connect(Mainform, &MainWindow::updateWindowRequested, updateWindow, &UpdateWindow::showWithStartButton);
}

void destroyProgramWindows() {
  // The secondary windows are children of the main window and go with it.
  delete Mainform;
}
