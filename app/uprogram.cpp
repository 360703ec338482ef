#include "app/uprogram.h"

#include "app/umain.h"
#include "firmware/uFirmwareFiles.h"
#include "firmware/uFormFirmwareUpdate.h"
#include "remote/uRemote.h"
#include "webupdate/Uwebupdate.h"

void CreateProgramWindows(const Platform &platform) {
  // Each window's creation handler runs before the next window exists; the main
  // window's own reference is set inside its constructor.
  new TMainform(platform);
  FormFirmwareUpdate = new TFormFirmwareUpdate(platform, Mainform);
  FormRemote = new TFormRemote(platform, Mainform);
  FormFirmwareFiles = new TFormFirmwareFiles(platform, FormFirmwareUpdate);
  Formwebupdate = new TFormwebupdate(platform, Mainform);
}

void DestroyProgramWindows() {
  // The secondary windows are children of the main window and go with it.
  delete Mainform;
}
