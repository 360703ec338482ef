#include "consoletext.h"

#include <cerrno>
#include <unistd.h>

struct ConsoleText::Target {
  int fd;
};

ConsoleText::ConsoleText(Channel channel)
    : m_target(new Target{channel == Channel::Output ? STDOUT_FILENO : STDERR_FILENO}) {
  open(WriteOnly | Unbuffered);
}

ConsoleText::~ConsoleText() = default;

bool ConsoleText::isTerminal() const { return ::isatty(m_target->fd) == 1; }

// A reader that went away (EPIPE: main() ignores SIGPIPE) fails the write, which the
// stream reports at the end of the run.
qint64 ConsoleText::writeData(const char *data, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    const ssize_t n = ::write(m_target->fd, data + done, size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += n;
  }
  return done;
}
