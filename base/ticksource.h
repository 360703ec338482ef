#pragma once
// The millisecond tick counter behind busyWait(). It is 32 bits wide like the
// system counter it stands for, so it wraps after about 49.7 days; every user
// takes differences modulo 2^32. Tests hand in a counter that stands just
// before the wrap, or one that only moves when it is slept on.

#include <QtGlobal>
#include <memory>

class TickSource {
 public:
  virtual ~TickSource();
  // The counter's current value in milliseconds (wraps at 2^32).
  virtual quint32 milliseconds() = 0;
  // Lets the calling thread rest for about ms milliseconds.
  virtual void sleepMs(quint32 ms) = 0;
};

// The system's monotonic clock, cut to 32 bits. The offset moves where the
// counter stands, so that a real clock can be made to wrap soon.
class SystemTickSource final : public TickSource {
 public:
  explicit SystemTickSource(quint32 offset = 0);
  // A real clock whose counter reads `value` now.
  static std::shared_ptr<SystemTickSource> startingAt(quint32 value);
  quint32 milliseconds() override;
  void sleepMs(quint32 ms) override;

 private:
  quint32 m_offset;
};

// The clock used when none is given.
TickSource &systemTickSource();
// The same clock, for the platform's `ticks`.
std::shared_ptr<TickSource> systemTicks();
// `ticks` when set, else the system clock.
TickSource &tickSourceOr(TickSource *ticks);
