#pragma once
// A firmware update that has sent the box to its bootloader must run to its end: cut
// off by Ctrl+C, kill or a closed terminal, it would leave the box waiting there with
// no firmware running, and the flasher, which writes to a terminal this program holds,
// would be hung up with it. From that moment on a FlashShield notes those signals
// instead (SignalNote) and says once on standard error that the update finishes first;
// the command ends with the signal's exit code after the update. Before it, a signal
// ends the program at once, as it ends any other command: the box was only asked who
// it is.

#include <QCoreApplication>
#include <QTimer>
#include <optional>

#include "signalnote.h"

class BoxSession;
class QTextStream;

class FlashShield {
  Q_DECLARE_TR_FUNCTIONS(FlashShield)

 public:
  // Raised when the session's box leaves for its bootloader, or at once when the box
  // waits there already. err receives the notice.
  FlashShield(BoxSession &session, bool inBootloader, QTextStream &err);
  // Gives the notice of a signal that came unless it was given: the event loop may not
  // have run since the signal came. The signals' previous handling comes back.
  ~FlashShield();
  FlashShield(const FlashShield &) = delete;
  FlashShield &operator=(const FlashShield &) = delete;

  // The first signal noted since the shield was raised, or 0.
  int received() const { return m_note ? m_note->received() : 0; }

 private:
  void raise();
  void tellOnce();

  QTextStream &m_err;
  std::optional<SignalNote> m_note;
  QTimer m_watch;  // the handlers only set a flag: the event loop looks at it
  bool m_told = false;
};
