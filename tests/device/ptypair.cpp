/*
 * Opens a pseudo-terminal master, gives the slave raw settings and makes the master non-blocking,
 * so every read and write loop can wait with poll and a time limit instead of blocking. Sending
 * and the three receive variants all work on m_master and stop as soon as hangUp has set it to -1.
 * Helper threads from later and the streamer run beside the test thread until the destructor stops
 * and joins them.
 */
#include "ptypair.h"

#include <QElapsedTimer>
#include <chrono>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return;
  }
  m_slavePath = QString::fromLocal8Bit(::ptsname(master));
  // Raw slave settings, so that nothing is echoed back to the box before the
  // program's open sets its own.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave >= 0) {
    termios t;
    if (::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // Stored only at the end, so ok() stays false if any earlier step failed.
  m_master = master;
}

PtyPair::~PtyPair() {
  stopStreaming();
  // Helpers and the streamer are stopped and joined before the master closes, since they may still
  // use it.
  for (auto &t : m_helpers) t.join();
  hangUp();
}

void PtyPair::send(const QByteArray &bytes) {
  qsizetype done = 0;
  // Checked on each round, so a hangUp from a helper thread ends the loop.
  while (m_master >= 0 && done < bytes.size()) {
    const ssize_t w = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
    if (w > 0) {
      done += w;
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{m_master, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

QByteArray PtyPair::receiveWhile(const std::function<bool(const QByteArray &)> &wantMore, qsizetype limit, int waitMs) {
  QByteArray got;
  QElapsedTimer clock;
  clock.start();
  while (m_master >= 0 && wantMore(got) && clock.elapsed() < waitMs) {
    char buf[4096];
    // Capped at what the limit still allows: receive(10) with 4 bytes in hand reads at most 6,
    // leaving later bytes for the next call.
    const ssize_t r = ::read(m_master, buf, size_t(std::min<qsizetype>(qsizetype(sizeof buf), limit - got.size())));
    if (r > 0) {
      got.append(buf, r);
      continue;
    }
    pollfd p{m_master, POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  return got;
}

QByteArray PtyPair::receive(int n, int waitMs) {
  return receiveWhile([n](const QByteArray &got) { return got.size() < n; }, n, waitMs);
}

QByteArray PtyPair::receiveUntil(const QByteArray &suffix, int waitMs) {
  return receiveWhile([&suffix](const QByteArray &got) { return !got.endsWith(suffix); },
                      std::numeric_limits<qsizetype>::max(), waitMs);
}

// A count that is never reached in practice, so only waitMs ends the read.
QByteArray PtyPair::receiveFor(int waitMs) { return receive(1 << 30, waitMs); }

void PtyPair::hangUp() {
  // The exchange lets only one caller see the old descriptor, so it is closed once.
  const int fd = m_master.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void PtyPair::later(int delayMs, std::function<void()> f) {
  m_helpers.emplace_back([delayMs, f = std::move(f)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    f();
  });
}

void PtyPair::startStreaming(char byte) {
  // Ends any earlier streamer first, so at most one runs.
  stopStreaming();
  m_streaming = true;
  const int fd = m_master;
  m_streamer = std::thread([this, fd, byte] {
    const QByteArray chunk(64, byte);
    while (m_streaming) {
      if (::write(fd, chunk.constData(), size_t(chunk.size())) < 0) {
        if (errno != EAGAIN && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
      }
    }
  });
}

void PtyPair::stopStreaming() {
  m_streaming = false;
  if (m_streamer.joinable()) m_streamer.join();
}
