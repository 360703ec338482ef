// The flasher runner on Windows, which has no pseudo-terminals: the program's
// standard output and error share one pipe. A flasher that draws for a console prints
// its plain form there; the judgement of a run reads both forms alike.

#include "ptyrunner.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <windows.h>

namespace {

// The runner's process is found by looking it up among its direct children. start deletes any
// earlier one before creating the next, so the lookup finds the current process, or null before
// the first start.
QProcess *processOf(const PtyProcessRunner *runner) {
  return runner->findChild<QProcess *>(QString(), Qt::FindDirectChildrenOnly);
}

QString resolveProgram(const QString &program) {
  // A path with either separator must name an existing file. A bare name is searched for with
  // findExecutable. An empty result means the program was not found.
  if (program.contains(u'/') || program.contains(u'\\'))
    return QFileInfo(program).isFile() ? QFileInfo(program).absoluteFilePath() : QString();
  return program.isEmpty() ? QString() : QStandardPaths::findExecutable(program);
}

}  // namespace

PtyProcessRunner::PtyProcessRunner(QObject *parent) : QObject(parent) {
  m_limitTimer = new QTimer(this);
  m_limitTimer->setSingleShot(true);
  m_limitTimer->setTimerType(Qt::PreciseTimer);
  connect(m_limitTimer, &QTimer::timeout, this, &PtyProcessRunner::onTimeLimit);
}

PtyProcessRunner::~PtyProcessRunner() {
  if (QProcess *process = processOf(this)) {
    // Disconnecting first keeps the finished handler from calling emitText and finishIfDone on a
    // runner that is being destroyed.
    process->disconnect(this);
    process->kill();
    process->waitForFinished(m_killGraceMs);
  }
}

bool PtyProcessRunner::start(const QString &program, const QStringList &arguments, const QString &workingFolder) {
  if (!beginRun()) return false;
  const QString path = resolveProgram(program);
  if (path.isEmpty()) {
    m_error = tr("%1: program not found").arg(program);
    return false;
  }
  // The folder is checked here so that its failure is reported as a missing path before any
  // process exists.
  if (!workingFolder.isEmpty() && !QFileInfo(workingFolder).isDir()) {
    m_error = tr("%1: working folder %2: %3").arg(program, workingFolder, qt_error_string(ERROR_PATH_NOT_FOUND));
    return false;
  }
  delete processOf(this);
  auto *process = new QProcess(this);
  // Output and errors share one read channel, so readyRead and readAll deliver both in the order
  // they arrived.
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  if (!workingFolder.isEmpty()) process->setWorkingDirectory(workingFolder);
  connect(process, &QProcess::readyRead, this, [this, process] { emitText(process->readAll(), false); });
  connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
    // The remaining bytes are passed with atEnd true, so a trailing "\r" held back by emitText is
    // flushed. A crash stores -1, which finishIfDone reports as Crashed.
    emitText(process->readAll(), true);
    m_exited = true;
    m_exitStatus = status == QProcess::NormalExit ? code : -1;
    finishIfDone();
  });
  process->start(path, arguments);
  // If the start fails, the process is deleted and m_running stays false, so no finished signal
  // follows.
  if (!process->waitForStarted()) {
    m_error = tr("%1: %2").arg(program, process->errorString());
    delete process;
    return false;
  }
  m_running = true;
  if (m_timeLimitMs > 0) m_limitTimer->start(m_timeLimitMs);
  return true;
}

// A console program has no window to be asked to close: ending it is immediate.
void PtyProcessRunner::terminate() {
  if (!isRunning() || m_timedOut || m_terminated) return;
  // The flag is set before kill, so when finished arrives later through the handler the run ends
  // as Crashed.
  m_terminated = true;
  processOf(this)->kill();
}

void PtyProcessRunner::onTimeLimit() {
  if (!isRunning()) return;
  m_timedOut = true;
  processOf(this)->kill();
}

void PtyProcessRunner::finishIfDone() {
  if (!m_running || !m_exited) return;
  m_running = false;
  m_limitTimer->stop();
  End end = End::Exited;
  // TimedOut takes precedence over Crashed. For example, a timed-out run that was also terminated
  // reports TimedOut with code -1, and only a normal exit passes its code on.
  if (m_timedOut)
    end = End::TimedOut;
  else if (m_terminated || m_exitStatus < 0)
    end = End::Crashed;
  emit finished(end == End::Exited ? m_exitStatus : -1, end);
}
