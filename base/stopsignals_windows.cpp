#include "stopsignals.h"

// Windows ends a session with window messages, which Qt handles itself; there are no
// such signals to watch.
StopSignals::StopSignals(QObject *parent) : QObject(parent) {}

StopSignals::~StopSignals() = default;

void StopSignals::takeSignals() {}
