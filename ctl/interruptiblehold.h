#pragma once
// A key pressed on the box stays pressed until the box receives the release, so the
// program must not end between the two. While an InterruptibleHold lives, SIGINT,
// SIGTERM and SIGHUP (Ctrl+C, kill, a closed terminal) only note that they came: the
// hold ends at once, the command sends the release and then ends the program itself.
// The handlers touch nothing but one flag; everything else runs in the program.

#include <QtGlobal>

class TickSource;

class InterruptibleHold {
 public:
  InterruptibleHold();
  ~InterruptibleHold();  // the signals' previous handling comes back
  InterruptibleHold(const InterruptibleHold &) = delete;
  InterruptibleHold &operator=(const InterruptibleHold &) = delete;

  // Holds for ms on the clock (null: the system's) unless one of the signals comes
  // first or came already. Returns that signal's number, or 0 after the whole hold.
  int hold(quint32 ms, TickSource *ticks) const;

  // The name a user knows the signal by ("SIGINT").
  static const char *signalName(int signal);
};
