#include "terminationsignals.h"

// Windows ends a session with window messages, which Qt handles itself; there are no
// such signals to watch.
void onTerminationSignals(std::function<void()>) {}
