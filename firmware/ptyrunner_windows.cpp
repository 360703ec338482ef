// The flasher runner on Windows, which has no pseudo-terminals: the program's
// standard output and error share one pipe. A flasher that draws for a console prints
// its plain form there; the judgement of a run reads both forms alike.

#include "firmware/ptyrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <windows.h>

namespace {

QProcess *processOf(const PtyProcessRunner *runner) {
  return runner->findChild<QProcess *>(QString(), Qt::FindDirectChildrenOnly);
}

QString resolveProgram(const QString &program) {
  if (program.contains(u'/') || program.contains(u'\\'))
    return QFileInfo(program).isFile() ? QFileInfo(program).absoluteFilePath() : QString();
  return program.isEmpty() ? QString() : QStandardPaths::findExecutable(program);
}

}  // namespace

PtyProcessRunner::PtyProcessRunner(QObject *parent) : QObject(parent) {
  limitTimer_ = new QTimer(this);
  limitTimer_->setSingleShot(true);
  limitTimer_->setTimerType(Qt::PreciseTimer);
  connect(limitTimer_, &QTimer::timeout, this, &PtyProcessRunner::onTimeLimit);
}

PtyProcessRunner::~PtyProcessRunner() {
  if (QProcess *process = processOf(this)) {
    process->disconnect(this);
    process->kill();
    process->waitForFinished(killGraceMs_);
  }
}

bool PtyProcessRunner::start(const QString &program, const QStringList &arguments,
                             const QString &workingFolder) {
  if (isRunning()) {
    error_ = tr("A program is still running.");
    return false;
  }
  error_.clear();
  exited_ = false;
  timedOut_ = false;
  terminated_ = false;
  pendingCR_ = 0;
  decoder_.resetState();
  const QString path = resolveProgram(program);
  if (path.isEmpty()) {
    error_ = tr("%1: program not found").arg(program);
    return false;
  }
  if (!workingFolder.isEmpty() && !QFileInfo(workingFolder).isDir()) {
    error_ = tr("%1: working folder %2: %3").arg(program, workingFolder, qt_error_string(ERROR_PATH_NOT_FOUND));
    return false;
  }
  delete processOf(this);
  auto *process = new QProcess(this);
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  if (!workingFolder.isEmpty())
    process->setWorkingDirectory(workingFolder);
  connect(process, &QProcess::readyRead, this, [this, process] { emitText(process->readAll(), false); });
  connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
    emitText(process->readAll(), true);
    exited_ = true;
    exitStatus_ = status == QProcess::NormalExit ? code : -1;
    finishIfDone();
  });
  process->start(path, arguments);
  if (!process->waitForStarted()) {
    error_ = tr("%1: %2").arg(program, process->errorString());
    delete process;
    return false;
  }
  running_ = true;
  if (timeLimitMs_ > 0)
    limitTimer_->start(timeLimitMs_);
  return true;
}

// A console program has no window to be asked to close: ending it is immediate.
void PtyProcessRunner::terminate() {
  if (!isRunning() || timedOut_ || terminated_)
    return;
  terminated_ = true;
  processOf(this)->kill();
}

void PtyProcessRunner::onTimeLimit() {
  if (!isRunning())
    return;
  timedOut_ = true;
  processOf(this)->kill();
}

void PtyProcessRunner::finishIfDone() {
  if (!running_ || !exited_)
    return;
  running_ = false;
  limitTimer_->stop();
  End end = End::Exited;
  if (timedOut_)
    end = End::TimedOut;
  else if (terminated_ || exitStatus_ < 0)
    end = End::Crashed;
  emit finished(end == End::Exited ? exitStatus_ : -1, end);
}
