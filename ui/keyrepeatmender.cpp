#include "keyrepeatmender.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// The X server sends the press of a repeat right behind its release; a few
// milliseconds cover a program that reads them in two goes, and a release that
// really ends a hold is only that much late.
constexpr int kRepeatPairWaitMs = 30;

std::unique_ptr<QKeyEvent> copyOf(const QKeyEvent &e, QEvent::Type type, bool autoRepeat) {
  auto copy = std::make_unique<QKeyEvent>(type, e.key(), e.modifiers(), e.nativeScanCode(), e.nativeVirtualKey(),
                                          e.nativeModifiers(), e.text(), autoRepeat, e.count(), e.device());
  copy->setTimestamp(e.timestamp());
  return copy;
}

bool sameKey(const QKeyEvent &a, const QKeyEvent &b) {
  return a.key() == b.key() && a.nativeScanCode() == b.nativeScanCode();
}

}  // namespace

KeyRepeatMender::KeyRepeatMender(QObject *parent) : QObject(parent) {
  m_wait.setSingleShot(true);
  m_wait.setTimerType(Qt::PreciseTimer);
  m_wait.setInterval(kRepeatPairWaitMs);
  connect(&m_wait, &QTimer::timeout, this, [this] { deliverHeldRelease(false); });
}

KeyRepeatMender::~KeyRepeatMender() = default;

bool KeyRepeatMender::eventFilter(QObject *watched, QEvent *event) {
  // Only what the window system delivers to a widget; what this filter sends on is
  // not spontaneous and passes.
  const QEvent::Type type = event->type();
  const bool input = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::MouseButtonPress ||
                     type == QEvent::MouseButtonRelease;
  if (!input || !event->spontaneous() || !watched->isWidgetType()) return false;
  auto *widget = static_cast<QWidget *>(watched);
  if (type == QEvent::KeyRelease) return onRelease(widget, static_cast<QKeyEvent *>(event));
  if (type == QEvent::KeyPress) return onPress(widget, static_cast<QKeyEvent *>(event));
  // Other input after a release: the release was real, and goes first.
  if (m_heldRelease) deliverHeldRelease(false);
  return false;
}

bool KeyRepeatMender::onRelease(QWidget *receiver, QKeyEvent *release) {
  if (m_heldRelease) deliverHeldRelease(false);
  if (release->isAutoRepeat()) return false;
  m_heldRelease = copyOf(*release, QEvent::KeyRelease, false);
  m_heldReceiver = receiver;
  m_wait.start();
  return true;
}

bool KeyRepeatMender::onPress(QWidget *receiver, QKeyEvent *press) {
  if (!m_heldRelease) return false;
  const bool repeat = !press->isAutoRepeat() && sameKey(*m_heldRelease, *press) &&
                      m_heldRelease->timestamp() == press->timestamp() && m_heldReceiver == receiver;
  deliverHeldRelease(repeat);
  if (!repeat) return false;
  std::unique_ptr<QKeyEvent> repeated = copyOf(*press, QEvent::KeyPress, true);
  QCoreApplication::sendEvent(receiver, repeated.get());
  return true;
}

void KeyRepeatMender::deliverHeldRelease(bool repeat) {
  m_wait.stop();
  std::unique_ptr<QKeyEvent> release = std::move(m_heldRelease);
  const QPointer<QWidget> receiver = m_heldReceiver;
  m_heldReceiver.clear();
  if (!release || !receiver) return;
  if (repeat) release = copyOf(*release, QEvent::KeyRelease, true);
  QCoreApplication::sendEvent(receiver, release.get());
}
