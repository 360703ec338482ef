// The flasher runner on Linux: the program runs in a session of its own on a
// pseudo-terminal, whose master side this process reads.

#include "ptyrunner.h"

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
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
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
  m_limitTimer = new QTimer(this);
  m_limitTimer->setSingleShot(true);
  m_limitTimer->setTimerType(Qt::PreciseTimer);
  connect(m_limitTimer, &QTimer::timeout, this, &PtyProcessRunner::onTimeLimit);
  m_killTimer = new QTimer(this);
  m_killTimer->setSingleShot(true);
  connect(m_killTimer, &QTimer::timeout, this, &PtyProcessRunner::onKillGrace);
  m_drainTimer = new QTimer(this);
  m_drainTimer->setSingleShot(true);
  connect(m_drainTimer, &QTimer::timeout, this, &PtyProcessRunner::onDrainGrace);
  m_exitPoll = new QTimer(this);
  m_exitPoll->setInterval(50);
  connect(m_exitPoll, &QTimer::timeout, this, &PtyProcessRunner::onChildMaybeEnded);
}

PtyProcessRunner::~PtyProcessRunner() {
  if (m_pid > 0) {
    signalGroup(SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  delete m_exitNotifier;
  m_exitNotifier = nullptr;
  closeFd(m_pidFd);
  closeMaster();
}

bool PtyProcessRunner::start(const QString &program, const QStringList &arguments, const QString &workingFolder) {
  if (!beginRun()) return false;
  m_group = -1;

  // Everything the child needs is prepared here: between fork and exec only calls
  // that are safe in a forked copy of a threaded program are made.
  QString path;
  if (program.contains(u'/')) {
    path = QFileInfo(program).absoluteFilePath();
  } else if (!program.isEmpty()) {
    path = QStandardPaths::findExecutable(program);
  }
  if (path.isEmpty()) {
    m_error = tr("%1: program not found").arg(program);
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
  if (!openTerminal(master, slave, m_error)) {
    m_error = tr("%1: no pseudo-terminal: %2").arg(program, m_error);
    return false;
  }
  int report[2];  // carries errno from the child when exec fails; closes on exec
  if (::pipe2(report, O_CLOEXEC) != 0) {
    m_error = tr("%1: %2").arg(program, systemError(errno));
    closeFd(master);
    closeFd(slave);
    return false;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    m_error = tr("%1: %2").arg(program, systemError(errno));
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
      m_error = tr("%1: working folder %2: %3").arg(program, workingFolder, systemError(childErr));
    else
      m_error = tr("%1: %2").arg(program, systemError(childErr));
    return false;
  }

  m_running = true;
  m_pid = pid;
  m_group = pid;
  m_masterFd = master;
  ::fcntl(m_masterFd, F_SETFL, ::fcntl(m_masterFd, F_GETFL) | O_NONBLOCK);
  m_readNotifier = new QSocketNotifier(m_masterFd, QSocketNotifier::Read, this);
  connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyProcessRunner::onReadable);

  m_pidFd = openPidFd(pid);
  if (m_pidFd >= 0) {
    m_exitNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, &PtyProcessRunner::onChildMaybeEnded);
  } else {
    m_exitPoll->start();
  }
  if (m_timeLimitMs > 0) m_limitTimer->start(m_timeLimitMs);
  return true;
}

void PtyProcessRunner::terminate() {
  if (!isRunning() || m_timedOut || m_terminated) return;
  m_terminated = true;
  signalGroup(SIGTERM);
  m_killTimer->start(m_killGraceMs);
}

void PtyProcessRunner::onReadable() {
  if (m_masterFd < 0) return;
  QByteArray bytes;
  bool atEnd = false;
  char buf[4096];
  // Bounded per wake-up so that a program that prints without pause cannot starve
  // the rest of the event loop; the notifier fires again for the remainder.
  while (bytes.size() < 65536) {
    const ssize_t n = ::read(m_masterFd, buf, sizeof buf);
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
  if (!m_exited) return;
  if (m_masterFd >= 0) {
    // Normally end of output follows at once; something the program left running may
    // keep the terminal open, so the wait for it is bounded.
    m_drainTimer->start(m_drainGraceMs);
  }
  finishIfDone();
}

void PtyProcessRunner::reapIfEnded() {
  if (m_pid <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(m_pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return;
  m_exited = true;
  m_exitStatus = r == m_pid ? status : 0;
  m_pid = -1;
  m_exitPoll->stop();
  delete m_exitNotifier;
  m_exitNotifier = nullptr;
  closeFd(m_pidFd);
}

void PtyProcessRunner::onTimeLimit() {
  if (!isRunning()) return;
  m_timedOut = true;
  signalGroup(SIGTERM);
  m_killTimer->start(m_killGraceMs);
}

void PtyProcessRunner::onKillGrace() {
  signalGroup(SIGKILL);
  // A process outside the program's group may still hold the terminal; once the
  // program itself is gone the run ends after the drain grace in any case.
  reapIfEnded();
  if (m_exited && m_masterFd >= 0 && !m_drainTimer->isActive()) m_drainTimer->start(m_drainGraceMs);
}

void PtyProcessRunner::onDrainGrace() {
  if (m_masterFd < 0) return;
  signalGroup(SIGKILL);  // whatever the program left behind in its group
  onReadable();          // take what is there
  if (m_masterFd >= 0) {
    emitText(QByteArray(), true);
    closeMaster();
  }
  finishIfDone();
}

void PtyProcessRunner::signalGroup(int sig) {
  if (m_group > 0) ::kill(-m_group, sig);
}

void PtyProcessRunner::closeMaster() {
  delete m_readNotifier;
  m_readNotifier = nullptr;
  closeFd(m_masterFd);
}

void PtyProcessRunner::finishIfDone() {
  if (!m_running || !m_exited || m_masterFd >= 0) return;
  m_running = false;
  m_limitTimer->stop();
  m_killTimer->stop();
  m_drainTimer->stop();
  m_exitPoll->stop();
  m_group = -1;
  End end = End::Exited;
  int code = -1;
  if (WIFEXITED(m_exitStatus)) code = WEXITSTATUS(m_exitStatus);
  if (m_timedOut)
    end = End::TimedOut;
  else if (m_terminated || WIFSIGNALED(m_exitStatus))
    end = End::Crashed;
  emit finished(code, end);
}
