#pragma once
// The signals that ask a program to end: SIGINT (Ctrl+C), SIGTERM (kill, the end of
// the desktop session, systemd's stop) and SIGHUP (a closed terminal). While a
// StopSignals lives, each of them only wakes the event loop, which then emits
// stopRequested: the handler writes the signal's number into a pipe and touches
// nothing else, so that the program ends in its own time and on its own thread.
// One lives at a time, as the handlers are the process's; its end gives the signals
// their default handling back.
//
// Windows has no such signals (a session ends through window messages, which Qt
// handles itself): there it never emits.

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Make it once the application object exists.
  explicit StopSignals(QObject *parent = nullptr);
  ~StopSignals() override;

 Q_SIGNALS:
  // The first of the signals that came since the last emission (several that come
  // before the event loop runs are one request).
  void stopRequested(int signal);

 private:
  void takeSignals();

  QSocketNotifier *m_notifier = nullptr;
};
