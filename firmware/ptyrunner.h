#pragma once
// Runs an outside program inside a pseudo-terminal, so that what it prints is what a
// console would show: programs that draw progress bars or decorate their messages only
// for a terminal (the flasher does both) behave as they do for a user at a console.
// Standard output and standard error both go to the terminal; their output arrives
// as it is written, with the terminal's CR LF turned back into LF. Windows has no
// pseudo-terminals: there both go to one pipe (ptyrunner_windows.cpp; the Linux
// runner is ptyrunner_linux.cpp, what both share ptyrunner.cpp).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Turns what the terminal delivers back into the program's text, piece by piece: the
// terminal's line breaks become "\n", a lone "\r" stays, and a UTF-8 sequence or a
// line break split between two pieces comes out whole.
class PtyTextDecoder {
 public:
  // atEnd: no further piece follows, so nothing may be held back.
  QString decode(QByteArray bytes, bool atEnd);
  void reset();

 private:
  qsizetype m_pendingCR = 0;  // "\r"s ending the last piece, waiting for a "\n"
  QByteArray m_pendingUtf8;   // a character begun in the last piece, waiting for its rest
};

class PtyProcessRunner : public QObject {
  Q_OBJECT
 public:
  enum class End {
    Exited,    // the program ended by itself; exitCode is its exit status
    Crashed,   // the program was ended by a signal it did not get from us
    TimedOut,  // the time limit passed; we ended the program
  };
  Q_ENUM(End)

  explicit PtyProcessRunner(QObject *parent = nullptr);
  ~PtyProcessRunner() override;  // ends a program that still runs

  // Time limit of one run in milliseconds; 0 or less: none. After it the program gets
  // SIGTERM, and SIGKILL when it has not ended within the grace time.
  void setTimeLimit(int ms) { m_timeLimitMs = ms; }
  int timeLimit() const { return m_timeLimitMs; }
  void setKillGrace(int ms) { m_killGraceMs = ms; }
  // How long output is still awaited after the program has ended while something it
  // started keeps the terminal open; then that process group is ended as well.
  void setDrainGrace(int ms) { m_drainGraceMs = ms; }

  // Starts `program` (a path, or a name looked up on PATH) with `arguments` in
  // `workingFolder` (empty: the current folder). Returns false, with errorString()
  // saying why, when the program could not be started (missing, not executable,
  // working folder missing, no terminal available); nothing is emitted then.
  // Returns false as well while a run is still going on.
  bool start(const QString &program, const QStringList &arguments, const QString &workingFolder = QString());

  // From a successful start() until finished() is emitted.
  bool isRunning() const { return m_running; }
  QString errorString() const { return m_error; }

  // Ends the running program (SIGTERM, then SIGKILL after the grace time); finished()
  // follows with End::Crashed unless the time limit had passed already.
  void terminate();

 signals:
  // A piece of the program's output, as it arrived. Line breaks are "\n"; a lone "\r"
  // (a program redrawing its line) is passed on unchanged.
  void output(const QString &text);
  // Emitted once per run, after every piece of output has been emitted.
  void finished(int exitCode, PtyProcessRunner::End end);

 private:
  void onReadable();
  void onChildMaybeEnded();
  void onTimeLimit();
  void onKillGrace();
  void onDrainGrace();
  void closeMaster();
  void reapIfEnded();
  void signalGroup(int sig);
  // False (with the reason) while a run is still going; else clears the last run's state.
  bool beginRun();
  void emitText(QByteArray bytes, bool atEnd);
  void finishIfDone();

  int m_timeLimitMs = 0;
  int m_killGraceMs = 2000;
  int m_drainGraceMs = 3000;

  pid_t m_pid = -1;     // the running child, until reaped
  pid_t m_group = -1;   // its process group (it leads a session of its own)
  int m_masterFd = -1;  // the terminal's master side, until end of output
  int m_pidFd = -1;     // tells when the child has ended (where the system offers it)
  QSocketNotifier *m_readNotifier = nullptr;
  QSocketNotifier *m_exitNotifier = nullptr;
  QTimer *m_exitPoll = nullptr;  // stands in for m_pidFd on systems without it
  QTimer *m_limitTimer = nullptr;
  QTimer *m_killTimer = nullptr;
  QTimer *m_drainTimer = nullptr;

  bool m_running = false;
  bool m_exited = false;
  int m_exitStatus = 0;
  bool m_timedOut = false;
  bool m_terminated = false;
  PtyTextDecoder m_text;
  QString m_error;
};

// The outcome of one run made by runInPty().
struct PtyRunResult {
  bool started = false;   // false: the program could not be started (see error)
  QString error;          // why it could not be started
  QString output;         // everything it printed, line breaks as "\n"
  int exitCode = -1;      // its exit status when it exited by itself
  bool crashed = false;   // ended by a signal
  bool timedOut = false;  // ended by us after the time limit
};

// Runs a program to its end in the pseudo-terminal and returns what it did. Waits in
// a QEventLoop, so the program's other events (windows, timers, device notifications)
// are handled meanwhile. onOutput, when given, receives each piece as it arrives.
PtyRunResult runInPty(const QString &program, const QStringList &arguments, const QString &workingFolder,
                      int timeLimitMs, const std::function<void(const QString &)> &onOutput = {});
