#pragma once
// Some work on the box must not be cut off by the program's end: a key pressed must be
// released, and a box sent to its bootloader must be written and started again. While
// a SignalNote lives, SIGINT, SIGTERM and SIGHUP (Ctrl+C, kill, a closed terminal), on
// Windows the console's Ctrl+C and Ctrl+Break, only note that they came; the command
// finishes that work and then ends the program itself. The handlers touch nothing but
// one flag; everything else runs in the program. One lives at a time: the handlers are
// the process's.

class SignalNote {
 public:
  SignalNote();
  ~SignalNote();  // the signals' previous handling comes back
  SignalNote(const SignalNote &) = delete;
  SignalNote &operator=(const SignalNote &) = delete;

  // The first of the signals that came since the note began, or 0. Windows' keys come
  // as the C runtime numbers them: SIGINT for Ctrl+C, SIGBREAK for Ctrl+Break.
  int received() const;

  // The name a user knows the signal by ("SIGINT", on Windows "Ctrl+C").
  static const char *name(int signal);
};
