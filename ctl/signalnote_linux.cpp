#include "signalnote.h"

#include <array>
#include <csignal>

namespace {

volatile std::sig_atomic_t receivedSignal = 0;

// The first signal stays: a second Ctrl+C changes neither what happens nor the exit code.
extern "C" void noteSignal(int signal) {
  if (receivedSignal == 0) receivedSignal = signal;
}

constexpr std::array handledSignals = {SIGINT, SIGTERM, SIGHUP};

using Handler = void (*)(int);
std::array<Handler, handledSignals.size()> previousHandlers{};

}  // namespace

SignalNote::SignalNote() {
  receivedSignal = 0;
  for (std::size_t i = 0; i < handledSignals.size(); ++i) {
    previousHandlers[i] = std::signal(handledSignals[i], noteSignal);
    // A signal the caller ignores (nohup ignores SIGHUP) stays ignored.
    if (previousHandlers[i] == SIG_IGN) std::signal(handledSignals[i], SIG_IGN);
  }
}

SignalNote::~SignalNote() {
  for (std::size_t i = 0; i < handledSignals.size(); ++i)
    std::signal(handledSignals[i], previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
}

int SignalNote::received() const { return receivedSignal; }

const char *SignalNote::name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "?";
  }
}
