#include "signalnote.h"

#include <atomic>
#include <csignal>

#include <windows.h>

namespace {

std::atomic<int> receivedSignal{0};

// The console runs this on a thread of its own. The C runtime's own handling is not
// used: Microsoft's resets a handler before calling it, so a second Ctrl+C would end
// the program at once, and Wine's passes Ctrl+Break on to the system, which ends it.
// Closing the console, logging off and shutting down end the program after the
// handlers whatever they answer; they are left to the system.
BOOL WINAPI noteConsoleKey(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int none = 0;  // the first key stays: a second changes neither what happens nor the exit code
  receivedSignal.compare_exchange_strong(none, event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
  return TRUE;
}

}  // namespace

// A program started with Ctrl+C switched off (CREATE_NEW_PROCESS_GROUP) never sees it:
// the system calls no handler for it.
SignalNote::SignalNote() {
  receivedSignal = 0;
  SetConsoleCtrlHandler(noteConsoleKey, TRUE);
}

SignalNote::~SignalNote() { SetConsoleCtrlHandler(noteConsoleKey, FALSE); }

int SignalNote::received() const { return receivedSignal; }

const char *SignalNote::name(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl+C";
    case SIGBREAK:
      return "Ctrl+Break";
    default:
      return "?";
  }
}
