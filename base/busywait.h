#pragma once
// busyWait() blocks the calling (user-interface) thread for at least ms
// milliseconds of the tick counter and lets no event through meanwhile: no
// handler, timer or hot-plug message runs during it. It rests in short sleeps
// instead of spinning a core. The counter's difference is taken modulo 2^32,
// so a wrap of the counter during the wait does not cut it short.

#include <QtGlobal>

class TickSource;

// ticks: the counter to wait on; null means the system clock.
void busyWait(quint32 ms, TickSource *ticks = nullptr);
