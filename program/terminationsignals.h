#pragma once
// The end of the desktop session (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C
// (SIGINT) end the program as closing its window does: the message loop stops, and
// what is kept at the end (the window's placement, a switch time still waiting to go
// out, the release of a key held on the box) is kept. The signal only wakes the
// message loop (terminationsignals_linux.cpp); nothing else runs inside the signal
// handler, and the given function runs on the message loop.

#include <functional>

// Call once, after the application object exists.
void onTerminationSignals(std::function<void()> end);
