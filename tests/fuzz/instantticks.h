#pragma once
// The clock of fuzz targets that run the box's waits and holds: a wait takes no time,
// and every wait moves the clock on, so that no loop waits forever on it.

#include <QtGlobal>

#include "ticksource.h"

class InstantTicks final : public TickSource {
 public:
  quint32 milliseconds() override { return m_now; }
  void sleepMs(quint32 ms) override { m_now += qMax<quint32>(ms, 1); }

 private:
  quint32 m_now = 0;
};
