#pragma once
// The firmware objects and windows of the program the tests created.

#include "firmware/firmwareoffer.h"
#include "firmware/flashprocedure.h"
#include "ui/firmwarefiledialog.h"
#include "ui/firmwareupdatedialog.h"
#include "tests/support/programundertest.h"

inline FirmwareOffer *firmwareOffer() { return &program().firmwareOffer(); }
inline FlashProcedure *flashProcedure() { return &program().flashProcedure(); }
inline FirmwareUpdateDialog *firmwareUpdateDialog() { return &program().firmwareUpdateDialog(); }
inline FirmwareFileDialog *firmwareFileDialog() { return &program().firmwareFileDialog(); }
