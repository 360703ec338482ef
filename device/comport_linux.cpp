// The port's Linux side: writing straight to the descriptor, and why an open failed.

#include "comport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes the driver has accepted but not yet sent; 0 where it cannot tell.
qint64 driverOutputQueued(int fd) {
#ifdef TIOCOUTQ
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) return queued;
#else
  Q_UNUSED(fd);
#endif
  return 0;
}

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// Qt reports a refused open and a port held by someone else alike (its lock file,
// TIOCEXCL, EBUSY and EACCES all become PermissionError); whether this user may use
// the device node at all tells them apart.
void ComPort::throwOpenFailure(const QString &reason) {
  PortOpenError::Cause cause = PortOpenError::Other;
  if (m_port->error() == QSerialPort::PermissionError) {
    const QString node = m_name.startsWith(u'/') ? m_name : QStringLiteral("/dev/") + m_name;
    const bool allowed = ::faccessat(AT_FDCWD, QFile::encodeName(node).constData(), R_OK | W_OK, AT_EACCESS) == 0;
    cause = allowed ? PortOpenError::Busy : PortOpenError::NoPermission;
  } else if (m_port->error() == QSerialPort::DeviceNotFoundError) {
    cause = PortOpenError::NotFound;
  }
  throw PortOpenError(cause, reason, tr("The port %1 cannot be opened: %2").arg(m_name, reason));
}

// Qt watches the descriptor for input all the time it is open.
void ComPort::startDriverRead() {}

// Written straight to the descriptor rather than through QSerialPort: its
// buffer would keep bytes that ran into the time-out and send them later,
// after other commands, and its waitForBytesWritten() returns at once without
// writing while its read buffer is full of bytes nobody asked for.
int ComPort::write(const QByteArray &bytes) {
  requireOpen();
  const qint64 n = bytes.size();
  if (n == 0) return 0;
  const int fd = int(m_port->handle());
  QElapsedTimer clock;
  clock.start();
  const qint64 limit = m_timeouts.writeTotal(n);
  qint64 handed = 0;
  for (;;) {
    const qint64 queued = driverOutputQueued(fd);
    const qint64 room = QueueSize - queued;
    bool driverFull = false;
    if (handed < n && room > 0) {
      const ssize_t w = ::write(fd, bytes.constData() + handed, size_t(std::min(n - handed, room)));
      if (w > 0) {
        handed += w;
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failAndThrow(systemErrorText(errno));
      driverFull = true;
    } else if (handed == n && queued == 0) {
      return int(n);  // all of it has gone out
    }
    const qint64 left = limit - clock.elapsed();
    if (left <= 0) break;
    if (driverFull) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, int(std::min<qint64>(left, 100)));
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) failAndThrow(tr("the device hung up"));
    } else {
      // The queue is full or still draining (CTS may be off).
      QThread::msleep(ulong(std::min<qint64>(left, 2)));
    }
  }
  // Time-out: what has not gone out must never go out later, behind other
  // commands, so it is discarded here.
  const qint64 unsent = (n - handed) + driverOutputQueued(fd);
  ::tcflush(fd, TCOFLUSH);
  return int(n - std::min(unsent, n));
}
