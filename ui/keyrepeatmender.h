#pragma once
// Makes a keyboard key held down reach every widget as one press, auto-repeats, and
// one release, as Qt promises and the remote keys and address buttons rely on.
//
// An X server repeats a held key as a release and a press with the same time stamp.
// Qt marks such a release as an auto-repeat only when the press already waits behind
// it; when the two arrive in separate reads (often the first repeat, and any time the
// program is busy) both come as a real release and a real press, and a button held
// with Space clicks 25 times a second. This filter holds a release back for a moment:
// a press of the same key with the release's time stamp proves both an auto-repeat,
// and they go on marked as such; otherwise the release goes on when the moment is
// over, or at once when other input comes first.
//
// Installed on the application by the composition root, on X11 only: other window
// systems mark their repeats themselves.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QKeyEvent;
class QWidget;

class KeyRepeatMender : public QObject {
  Q_OBJECT

 public:
  explicit KeyRepeatMender(QObject *parent = nullptr);
  ~KeyRepeatMender() override;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  bool onRelease(QWidget *receiver, QKeyEvent *release);
  bool onPress(QWidget *receiver, QKeyEvent *press);
  // Delivers the release held back, as a release or (repeat) as an auto-repeat.
  void deliverHeldRelease(bool repeat);

  std::unique_ptr<QKeyEvent> m_heldRelease;
  QPointer<QWidget> m_heldReceiver;
  QTimer m_wait;
};
