#include "interruptiblehold.h"

#include <algorithm>
#include <array>
#include <csignal>

#include "ticksource.h"

namespace {

// Short enough that an interrupted hold ends at once, long enough not to spin.
constexpr quint32 SliceMs = 5;

volatile std::sig_atomic_t receivedSignal = 0;

extern "C" void noteSignal(int signal) { receivedSignal = signal; }

// SIGHUP does not exist everywhere (Windows knows only the first two).
constexpr std::array handledSignals = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

using Handler = void (*)(int);
std::array<Handler, handledSignals.size()> previousHandlers{};

}  // namespace

InterruptibleHold::InterruptibleHold() {
  receivedSignal = 0;
  for (std::size_t i = 0; i < handledSignals.size(); ++i) {
    previousHandlers[i] = std::signal(handledSignals[i], noteSignal);
    // A signal the caller ignores (nohup ignores SIGHUP) stays ignored: the hold goes on.
    if (previousHandlers[i] == SIG_IGN) std::signal(handledSignals[i], SIG_IGN);
  }
}

InterruptibleHold::~InterruptibleHold() {
  for (std::size_t i = 0; i < handledSignals.size(); ++i)
    std::signal(handledSignals[i], previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
}

int InterruptibleHold::hold(quint32 ms, TickSource *ticks) const {
  TickSource &clock = tickSourceOr(ticks);
  const quint32 start = clock.milliseconds();
  while (receivedSignal == 0) {
    const quint32 elapsed = clock.milliseconds() - start;  // modulo 2^32
    if (elapsed >= ms) return 0;
    clock.sleepMs(std::min(ms - elapsed, SliceMs));
  }
  return receivedSignal;
}

const char *InterruptibleHold::signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "?";
  }
}
