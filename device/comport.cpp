#include "comport.h"

#include "errorreport.h"

#include <QElapsedTimer>
#include <algorithm>
#include <climits>

struct ComPort::PortCall {
  explicit PortCall(ComPort *port) : m_port(port), m_previous(port->m_inPortCall) { port->m_inPortCall = true; }
  ~PortCall() { m_port->m_inPortCall = m_previous; }
  ComPort *m_port;
  bool m_previous;
};

ComPort::ComPort(QObject *parent) : QObject(parent), m_port(new QSerialPort(this)) {
  connect(m_port, &QSerialPort::errorOccurred, this, &ComPort::onPortError);
}

ComPort::~ComPort() {
  if (m_port->isOpen()) {
    disconnect(m_port, nullptr, this, nullptr);
    m_port->close();
  }
}

void ComPort::setPortName(const QString &name) { m_name = name; }

bool ComPort::connected() const { return m_port->isOpen(); }

void ComPort::requireOpen() const {
  if (!m_port->isOpen()) throw ZvError(tr("No box is connected."));
}

void ComPort::clearPendingFailure() {
  m_failurePending = false;
  m_failureText.clear();
}

// A hung-up port (box pulled, simulator gone) makes Qt report a read error
// from a stale errno each time the descriptor polls readable, which it then
// does without end: hundreds of thousands of reports a second. So the first
// read or resource error closes the port. Inside one of our own calls into
// QSerialPort the close waits until that call has returned, so that the
// listeners of closed() never run, and no exception ever unwinds, inside
// Qt's frames; the read or write then closes and throws.
void ComPort::onPortError(QSerialPort::SerialPortError error) {
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  const QString reason = m_port->errorString();
  if (m_inPortCall) {
    if (!m_failurePending) {
      m_failurePending = true;
      m_failureText = reason;
    }
    return;
  }
  // Reported from the event loop while the link was idle.
  runGuarded([this] { closeAs(true); });
}

void ComPort::throwIfFailed() {
  if (!m_failurePending) return;
  const QString reason = m_failureText;
  clearPendingFailure();
  failAndThrow(reason);
}

void ComPort::failAndThrow(const QString &reason) {
  const QString name = m_name;
  closeAs(true);
  throw ZvError(tr("The connection to %1 was lost: %2").arg(name, reason));
}

void ComPort::open() {
  if (m_port->isOpen()) return;
  m_port->setPortName(m_name);
  m_port->setBaudRate(QSerialPort::Baud9600);
  m_port->setDataBits(QSerialPort::Data8);
  m_port->setParity(QSerialPort::NoParity);
  m_port->setStopBits(QSerialPort::OneStop);
  // CRTSCTS: output waits while CTS is off, RTS signals when input may come.
  m_port->setFlowControl(QSerialPort::HardwareControl);
  // Qt stops taking bytes from the driver once this many wait unread.
  m_port->setReadBufferSize(QueueSize);

  bool opened;
  {
    PortCall call(this);
    // Exclusive: Qt takes a lock file and sets TIOCEXCL. The lock file also
    // keeps out a second open by root, whom TIOCEXCL does not stop.
    opened = m_port->open(QIODevice::ReadWrite);
  }
  if (!opened) {
    const QString reason = m_port->errorString();
    clearPendingFailure();
    throwOpenFailure(reason);
  }
  {
    PortCall call(this);
    // A pseudo-terminal has no modem lines; the call fails there, which is fine.
    m_port->setDataTerminalReady(false);
    // Qt does not flush on open: bytes the box sent while nobody listened
    // would otherwise be taken for the first reply.
    m_port->clear(QSerialPort::AllDirections);
  }
  if (m_failurePending) {
    const QString reason = m_failureText;
    clearPendingFailure();
    {
      PortCall call(this);
      m_port->close();
    }
    clearPendingFailure();
    throwOpenFailure(reason);
  }
  emit connectedChanged(true);
}

void ComPort::close() { closeAs(false); }

void ComPort::closeAs(bool failed) {
  if (!m_port->isOpen()) return;
  {
    PortCall call(this);
    m_port->close();
  }
  clearPendingFailure();
  emit connectedChanged(false);
  emit closed(failed);
}

int ComPort::read(char *buffer, int n) {
  requireOpen();
  if (n <= 0) return 0;
  QElapsedTimer clock;
  clock.start();
  const qint64 total = m_timeouts.readTotal(n);
  qint64 lastByteAt = -1;
  int got = 0;
  for (;;) {
    if (m_port->bytesAvailable() > 0) {
      qint64 taken;
      {
        PortCall call(this);
        taken = m_port->read(buffer + got, n - got);
      }
      throwIfFailed();
      if (taken > 0) {
        got += int(taken);
        lastByteAt = clock.elapsed();
      }
      if (got == n) break;
    }
    // Qt's buffer is empty now, so the wait below really waits.
    const qint64 now = clock.elapsed();
    qint64 wait = total - now;
    if (lastByteAt >= 0) wait = std::min(wait, lastByteAt + m_timeouts.readIntervalMs - now);
    if (wait <= 0) break;
    bool arrived;
    {
      PortCall call(this);
      m_port->clearError();
      startDriverRead();
      arrived = m_port->waitForReadyRead(int(std::min<qint64>(wait, INT_MAX)));
    }
    throwIfFailed();
    if (!arrived && m_port->error() != QSerialPort::NoError && m_port->error() != QSerialPort::TimeoutError) {
      // Any other failure would return at once again: give up rather than spin.
      throw ZvError(tr("Reading from %1 failed: %2").arg(m_name, m_port->errorString()));
    }
  }
  return got;
}

QByteArray ComPort::read(int n) {
  QByteArray bytes(std::max(n, 0), Qt::Uninitialized);
  bytes.truncate(read(bytes.data(), int(bytes.size())));
  return bytes;
}

void ComPort::clearBuffer(bool input, bool output) {
  requireOpen();
  QSerialPort::Directions directions;
  if (input) directions |= QSerialPort::Input;
  if (output) directions |= QSerialPort::Output;
  if (!directions) return;
  bool cleared;
  {
    PortCall call(this);
    cleared = m_port->clear(directions);
  }
  throwIfFailed();
  if (!cleared) throw ZvError(tr("The queues of %1 cannot be emptied: %2").arg(m_name, m_port->errorString()));
}
