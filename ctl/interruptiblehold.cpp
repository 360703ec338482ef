#include "interruptiblehold.h"

#include <algorithm>

#include "ticksource.h"

namespace {

// Short enough that an interrupted hold ends at once, long enough not to spin.
constexpr quint32 SliceMs = 5;

}  // namespace

int InterruptibleHold::hold(quint32 ms, TickSource *ticks) const {
  TickSource &clock = tickSourceOr(ticks);
  const quint32 start = clock.milliseconds();
  while (m_note.received() == 0) {
    const quint32 elapsed = clock.milliseconds() - start;  // modulo 2^32
    if (elapsed >= ms) return 0;
    clock.sleepMs(std::min(ms - elapsed, SliceMs));
  }
  return m_note.received();
}
