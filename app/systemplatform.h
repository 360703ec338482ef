#pragma once
// The platform services of an ordinary start, one implementation per operating
// system (systemplatform_linux.cpp, systemplatform_windows.cpp).

#include <QString>

#include "app/platform.h"

// The real folders, devices and opener of this system.
Platform systemPlatform();
