#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int StopSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's read and write ends; the handler reaches the write end only.
int wakePipe[2] = {-1, -1};

extern "C" void noteStopSignal(int signal) {
  const int saved = errno;
  const char byte = char(signal);
  // Only async-signal-safe calls here; a full pipe means a wake-up is pending already.
  [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent) {
  if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::takeSignals);
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : StopSignalNumbers) ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (!m_notifier) return;
  // The handlers go before the pipe they write into.
  for (const int signal : StopSignalNumbers) std::signal(signal, SIG_DFL);
  delete m_notifier;
  for (int &fd : wakePipe) {
    ::close(fd);
    fd = -1;
  }
}

void StopSignals::takeSignals() {
  char bytes[16];
  int first = 0;
  for (ssize_t n; (n = ::read(wakePipe[0], bytes, sizeof bytes)) > 0;)
    if (first == 0) first = bytes[0];
  if (first != 0) emit stopRequested(first);
}
