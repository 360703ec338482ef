#pragma once
// Creates the program's five windows once, in their fixed order, and destroys them.

#include "app/platform.h"

void createProgramWindows(const Platform &platform);
void destroyProgramWindows();
