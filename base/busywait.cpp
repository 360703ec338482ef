#include "busywait.h"

#include "ticksource.h"

#include <algorithm>

namespace {
// Short enough that the wait ends close to its time, long enough not to spin.
constexpr quint32 SleepSliceMs = 5;
}  // namespace

void busyWait(quint32 ms, TickSource *ticks) {
  TickSource &clock = tickSourceOr(ticks);
  const quint32 start = clock.milliseconds();
  for (;;) {
    const quint32 elapsed = clock.milliseconds() - start;  // modulo 2^32
    if (elapsed >= ms) return;
    clock.sleepMs(std::min(ms - elapsed, SleepSliceMs));
  }
}
