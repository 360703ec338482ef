#include "ticksource.h"

#include <chrono>
#include <thread>

TickSource::~TickSource() = default;

SystemTickSource::SystemTickSource(quint32 offset) : m_offset(offset) {}

std::shared_ptr<SystemTickSource> SystemTickSource::startingAt(quint32 value) {
  auto probe = std::make_shared<SystemTickSource>(0);
  return std::make_shared<SystemTickSource>(value - probe->milliseconds());
}

quint32 SystemTickSource::milliseconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Truncation to 32 bits is the point: the counter wraps like the real one.
  return static_cast<quint32>(static_cast<quint64>(ms)) + m_offset;
}

void SystemTickSource::sleepMs(quint32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TickSource &systemTickSource() {
  static SystemTickSource clock;
  return clock;
}

std::shared_ptr<TickSource> systemTicks() {
  // The clock lives as long as the program; the pointer only shares it.
  return std::shared_ptr<TickSource>(&systemTickSource(), [](TickSource *) {});
}

TickSource &tickSourceOr(TickSource *ticks) { return ticks ? *ticks : systemTickSource(); }
