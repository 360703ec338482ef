#pragma once
// A key pressed on the box stays pressed until the box receives the release, so the
// program must not end between the two. While an InterruptibleHold lives, the signals
// that would end the program are only noted (SignalNote): the hold ends at once, the
// command sends the release and then ends the program itself.

#include <QtGlobal>

#include "signalnote.h"

class TickSource;

class InterruptibleHold {
 public:
  // Holds for ms on the clock (null: the system's) unless one of the signals comes
  // first or came already. Returns that signal's number, or 0 after the whole hold.
  int hold(quint32 ms, TickSource *ticks) const;

 private:
  SignalNote m_note;
};
