#pragma once
// The tick counter of tests (see base/ticksource.h).

#include <QtGlobal>
#include <functional>

#include "ticksource.h"

// A counter for tests: it stands still until it is slept on or advanced, so
// waits on it take no real time. It starts close below the wrap by default.
class FakeTickSource final : public TickSource {
 public:
  static constexpr quint32 NearWrap = 0xFFFFFFFFu - 20u;
  explicit FakeTickSource(quint32 start = NearWrap);

  // Returns the counter, then moves it on by the step (0 unless set).
  quint32 milliseconds() override;
  // Moves the counter on by ms and calls onSleep(ms) first.
  void sleepMs(quint32 ms) override;

  void advance(quint32 ms) { m_now += ms; }
  void setStepPerRead(quint32 ms) { m_step = ms; }
  quint32 now() const { return m_now; }
  quint64 totalSlept() const { return m_slept; }
  int sleepCalls() const { return m_sleepCalls; }

  std::function<void(quint32 ms)> onSleep;

 private:
  quint32 m_now;
  quint32 m_step = 0;
  quint64 m_slept = 0;
  int m_sleepCalls = 0;
};
