#pragma once
// The firmware objects and windows of the program the tests created.

#include "firmwareoffer.h"
#include "flashprocedure.h"
#include "firmwarefiledialog.h"
#include "firmwareupdatedialog.h"
#include "programundertest.h"

inline FirmwareOffer *firmwareOffer() { return &program().firmwareOffer(); }
inline FlashProcedure *flashProcedure() { return &program().flashProcedure(); }
inline FirmwareUpdateDialog *firmwareUpdateDialog() { return &program().firmwareUpdateDialog(); }
inline FirmwareFileDialog *firmwareFileDialog() { return &program().firmwareFileDialog(); }
