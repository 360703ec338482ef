#pragma once
// The platform services of an ordinary start. What differs by operating system lies
// in systemplatform_linux.cpp and systemplatform_windows.cpp.

#include <QString>

#include "platform.h"

// The real folders, devices and opener of this system.
Platform systemPlatform();

// How the downloaded installer is handed on, and how the system tells whether the
// network is there.
void useSystemUpdateServices(Platform &p);
