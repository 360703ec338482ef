// The port's Windows side: writing straight to the port handle, and why an open failed.

#include "comport.h"

#include <windows.h>

// Windows lets one program at a time have a port: a refused open means that another
// program holds it.
void ComPort::throwOpenFailure(const QString &reason) {
  PortOpenError::Cause cause = PortOpenError::Other;
  if (m_port->error() == QSerialPort::PermissionError)
    cause = PortOpenError::Busy;
  else if (m_port->error() == QSerialPort::DeviceNotFoundError)
    cause = PortOpenError::NotFound;
  throw PortOpenError(cause, reason, tr("The port %1 cannot be opened: %2").arg(m_name, reason));
}

// Qt starts reading from the driver only once the driver reports a received byte
// (WaitCommEvent for EV_RXCHAR, completed through an I/O completion port) or when the
// read buffer size is set. Wine never completes that wait through the completion port:
// with no event handle in the request it waits inside the call instead, and on a
// pseudo-terminal it gives up after a moment because the modem lines cannot be read.
// Qt then takes the wait for still pending and never reads. Setting the unchanged
// buffer size starts a read if none runs; Windows completes it at once with what is
// queued, Wine when the first byte arrives.
void ComPort::startDriverRead() { m_port->setReadBufferSize(QueueSize); }

// Written straight to the handle rather than through QSerialPort: its buffer would
// keep bytes that ran into the time-out and send them later, after other commands.
// Qt opens the port for overlapped use, so the write completes in the background and
// is cancelled when the time-out passes; the driver's queue is emptied then as well,
// so what has not gone out never goes out later.
int ComPort::write(const QByteArray &bytes) {
  requireOpen();
  const qint64 n = bytes.size();
  if (n == 0) return 0;
  const HANDLE port = HANDLE(m_port->handle());
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) failAndThrow(qt_error_string(int(GetLastError())));
  DWORD written = 0;
  bool done = WriteFile(port, bytes.constData(), DWORD(n), &written, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) {
    const DWORD error = GetLastError();
    CloseHandle(overlapped.hEvent);
    failAndThrow(qt_error_string(int(error)));
  }
  if (!done) {
    const DWORD limit = DWORD(std::min<qint64>(m_timeouts.writeTotal(n), MAXDWORD - 1));
    if (WaitForSingleObject(overlapped.hEvent, limit) != WAIT_OBJECT_0) {
      CancelIoEx(port, &overlapped);
      PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
    }
    written = 0;
    GetOverlappedResult(port, &overlapped, &written, TRUE);
  }
  CloseHandle(overlapped.hEvent);
  return int(std::min<qint64>(written, n));
}
