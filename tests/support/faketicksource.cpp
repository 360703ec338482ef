#include "faketicksource.h"

FakeTickSource::FakeTickSource(quint32 start) : m_now(start) {}

quint32 FakeTickSource::milliseconds() {
  const quint32 value = m_now;
  m_now += m_step;
  return value;
}

void FakeTickSource::sleepMs(quint32 ms) {
  if (onSleep) onSleep(ms);
  ++m_sleepCalls;
  m_slept += ms;
  m_now += ms;
}
