#pragma once
// The desktop's own opener: xdg-open on Linux, the shell on Windows
// (systemdesktopopener_linux.cpp, systemdesktopopener_windows.cpp).

#include <memory>

#include "desktopopener.h"

std::shared_ptr<DesktopOpener> makeSystemDesktopOpener();
