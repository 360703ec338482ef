#pragma once
// Where a program learns of serial ports and USB devices: from the system, or from a
// simulated bus folder (--usb-bus, --demo, tests, benchmarks, the screenshot tool).

#include <QString>

#include "platform.h"

void useSystemDevices(Platform &p);
void useBusFolder(Platform &p, const QString &dir);
