#pragma once
// The firmware objects and windows of the program the tests created: they belong to
// the main window, which finds them by type.

#include "firmware/firmwareoffer.h"
#include "firmware/flashprocedure.h"
#include "ui/firmwarefiledialog.h"
#include "ui/firmwareupdatedialog.h"
#include "ui/mainwindow.h"

template <class T>
T *programPart() {
  T *c = Mainform ? Mainform->findChild<T *>() : nullptr;
  if (!c)
    qFatal("%s missing", T::staticMetaObject.className());
  return c;
}

inline FirmwareOffer *firmwareOffer() { return programPart<FirmwareOffer>(); }
inline FlashProcedure *flashProcedure() { return programPart<FlashProcedure>(); }
inline FirmwareUpdateDialog *firmwareUpdateDialog() { return programPart<FirmwareUpdateDialog>(); }
inline FirmwareFileDialog *firmwareFileDialog() { return programPart<FirmwareFileDialog>(); }
