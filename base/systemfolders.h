#pragma once
// The folders both programs (the windows and zuvanto-ctl) take from the system: the
// settings file, the user's Documents and the program's own folder, and its version.
// One implementation per system (systemfolders_linux.cpp, systemfolders_windows.cpp).

#include "platform.h"

void setSystemFolders(Platform &p);
