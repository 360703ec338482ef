#include "firmware/ptyrunner.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

void closeFd(int &fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Opens a new terminal pair; the slave side is returned open, so that output written
// before the child has exec'd (or after it has ended) is never lost to a hang-up.
bool openTerminal(int &master, int &slave, QString &error) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = systemError(errno);
    return false;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    error = systemError(errno);
    closeFd(master);
    return false;
  }
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = systemError(errno);
    closeFd(master);
    return false;
  }
  // A console of the usual size; programs that ask for the width get a sensible one.
  struct winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  ::ioctl(slave, TIOCSWINSZ, &ws);
  return true;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
  }
#else
  Q_UNUSED(pid);
#endif
  return -1;
}

}  // namespace

PtyProcessRunner::PtyProcessRunner(QObject *parent) : QObject(parent) {
  limitTimer_ = new QTimer(this);
  limitTimer_->setSingleShot(true);
  limitTimer_->setTimerType(Qt::PreciseTimer);
  connect(limitTimer_, &QTimer::timeout, this, &PtyProcessRunner::onTimeLimit);
  killTimer_ = new QTimer(this);
  killTimer_->setSingleShot(true);
  connect(killTimer_, &QTimer::timeout, this, &PtyProcessRunner::onKillGrace);
  drainTimer_ = new QTimer(this);
  drainTimer_->setSingleShot(true);
  connect(drainTimer_, &QTimer::timeout, this, &PtyProcessRunner::onDrainGrace);
  exitPoll_ = new QTimer(this);
  exitPoll_->setInterval(50);
  connect(exitPoll_, &QTimer::timeout, this, &PtyProcessRunner::onChildMaybeEnded);
}

PtyProcessRunner::~PtyProcessRunner() {
  if (pid_ > 0) {
    signalGroup(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  delete exitNotifier_;
  exitNotifier_ = nullptr;
  closeFd(pidFd_);
  closeMaster();
}

bool PtyProcessRunner::start(const QString &program, const QStringList &arguments,
                             const QString &workingFolder) {
  if (isRunning()) {
    error_ = tr("A program is still running.");
    return false;
  }
  error_.clear();
  exited_ = false;
  exitStatus_ = 0;
  timedOut_ = false;
  terminated_ = false;
  pendingCR_ = 0;
  decoder_.resetState();
  group_ = -1;

  // Everything the child needs is prepared here: between fork and exec only calls
  // that are safe in a forked copy of a threaded program are made.
  QString path;
  if (program.contains(u'/')) {
    path = QFileInfo(program).absoluteFilePath();
  } else if (!program.isEmpty()) {
    path = QStandardPaths::findExecutable(program);
  }
  if (path.isEmpty()) {
    error_ = tr("%1: program not found").arg(program);
    return false;
  }
  std::vector<QByteArray> argBytes;
  argBytes.push_back(QFile::encodeName(path));
  for (const QString &a : arguments) argBytes.push_back(QFile::encodeName(a));
  std::vector<char *> argv;
  for (QByteArray &a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  const QByteArray pathBytes = argBytes.front();
  const QByteArray folderBytes = QFile::encodeName(workingFolder);

  int master = -1, slave = -1;
  if (!openTerminal(master, slave, error_)) {
    error_ = tr("%1: no pseudo-terminal: %2").arg(program, error_);
    return false;
  }
  int report[2];  // carries errno from the child when exec fails; closes on exec
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error_ = tr("%1: %2").arg(program, systemError(errno));
    closeFd(master);
    closeFd(slave);
    return false;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = tr("%1: %2").arg(program, systemError(errno));
    closeFd(master);
    closeFd(slave);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    // The child: a session of its own with the terminal as its controlling terminal.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    int err = 0;
    if (!folderBytes.isEmpty() && ::chdir(folderBytes.constData()) != 0) {
      err = errno;
    } else {
      ::execv(pathBytes.constData(), argv.data());
      err = errno;
    }
    const ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }

  ::close(report[1]);
  closeFd(slave);  // from now on only the child holds the terminal open
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == ssize_t(sizeof childErr)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeFd(master);
    if (!folderBytes.isEmpty() && !QFileInfo(workingFolder).isDir())
      error_ = tr("%1: working folder %2: %3").arg(program, workingFolder, systemError(childErr));
    else
      error_ = tr("%1: %2").arg(program, systemError(childErr));
    return false;
  }

  running_ = true;
  pid_ = pid;
  group_ = pid;
  masterFd_ = master;
  ::fcntl(masterFd_, F_SETFL, ::fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
  readNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
  connect(readNotifier_, &QSocketNotifier::activated, this, &PtyProcessRunner::onReadable);

  pidFd_ = openPidFd(pid);
  if (pidFd_ >= 0) {
    exitNotifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
    connect(exitNotifier_, &QSocketNotifier::activated, this,
            &PtyProcessRunner::onChildMaybeEnded);
  } else {
    exitPoll_->start();
  }
  if (timeLimitMs_ > 0) limitTimer_->start(timeLimitMs_);
  return true;
}

void PtyProcessRunner::terminate() {
  if (!isRunning() || timedOut_ || terminated_) return;
  terminated_ = true;
  signalGroup(SIGTERM);
  killTimer_->start(killGraceMs_);
}

void PtyProcessRunner::onReadable() {
  if (masterFd_ < 0) return;
  QByteArray bytes;
  bool atEnd = false;
  char buf[4096];
  // Bounded per wake-up so that a program that prints without pause cannot starve
  // the rest of the event loop; the notifier fires again for the remainder.
  while (bytes.size() < 65536) {
    const ssize_t n = ::read(masterFd_, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    atEnd = true;  // 0 or EIO: every writer has closed the terminal and it is drained
    break;
  }
  emitText(bytes, atEnd);
  if (atEnd) {
    closeMaster();
    finishIfDone();
  }
}

void PtyProcessRunner::onChildMaybeEnded() {
  reapIfEnded();
  if (!exited_) return;
  if (masterFd_ >= 0) {
    // Normally end of output follows at once; something the program left running may
    // keep the terminal open, so the wait for it is bounded.
    drainTimer_->start(drainGraceMs_);
  }
  finishIfDone();
}

void PtyProcessRunner::reapIfEnded() {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return;
  exited_ = true;
  exitStatus_ = r == pid_ ? status : 0;
  pid_ = -1;
  exitPoll_->stop();
  delete exitNotifier_;
  exitNotifier_ = nullptr;
  closeFd(pidFd_);
}

void PtyProcessRunner::onTimeLimit() {
  if (!isRunning()) return;
  timedOut_ = true;
  signalGroup(SIGTERM);
  killTimer_->start(killGraceMs_);
}

void PtyProcessRunner::onKillGrace() {
  signalGroup(SIGKILL);
  // A process outside the program's group may still hold the terminal; once the
  // program itself is gone the run ends after the drain grace in any case.
  reapIfEnded();
  if (exited_ && masterFd_ >= 0 && !drainTimer_->isActive()) drainTimer_->start(drainGraceMs_);
}

void PtyProcessRunner::onDrainGrace() {
  if (masterFd_ < 0) return;
  signalGroup(SIGKILL);  // whatever the program left behind in its group
  onReadable();          // take what is there
  if (masterFd_ >= 0) {
    emitText(QByteArray(), true);
    closeMaster();
  }
  finishIfDone();
}

void PtyProcessRunner::signalGroup(int sig) {
  if (group_ > 0) ::kill(-group_, sig);
}

void PtyProcessRunner::closeMaster() {
  delete readNotifier_;
  readNotifier_ = nullptr;
  closeFd(masterFd_);
}

void PtyProcessRunner::finishIfDone() {
  if (!running_ || !exited_ || masterFd_ >= 0) return;
  running_ = false;
  limitTimer_->stop();
  killTimer_->stop();
  drainTimer_->stop();
  exitPoll_->stop();
  group_ = -1;
  End end = End::Exited;
  int code = -1;
  if (WIFEXITED(exitStatus_)) code = WEXITSTATUS(exitStatus_);
  if (timedOut_)
    end = End::TimedOut;
  else if (terminated_ || WIFSIGNALED(exitStatus_))
    end = End::Crashed;
  emit finished(code, end);
}
