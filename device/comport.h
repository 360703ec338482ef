#pragma once
// The serial port the main window talks to the box through.
//
// It is synchronous on purpose: the program writes a command and reads its
// reply right away on the user-interface thread, and no received-data event
// exists. Reads and writes block with time-outs and process no events.
//
// Settings: 9600 baud, 8 data bits, no parity, 1 stop bit, output held while
// CTS is off with RTS as the input handshake, DTR off, no XON/XOFF; input and
// output queues of 1024 bytes. The port is opened exclusively. Modem-line
// settings a pseudo-terminal cannot take are skipped.
//
// A port that fails (box pulled, hung up) is closed at once and closed(true) is
// signalled, whether this happens while idle or inside a read or write; a read
// or write that meets the failure closes first and then throws ZvError.
//
// Only ever used from the user-interface thread.

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include "portopenerror.h"

class ComPort : public QObject {
  Q_OBJECT

 public:
  // read: returns after n bytes, or when timeTotal(n) has passed since the
  // read began, or when no further byte came for the interval after a first one.
  // write: whatever has not gone out after writeTotal(n) is discarded.
  struct Timeouts {
    int readIntervalMs = 100;
    int readTotalBaseMs = 2000;
    int readTotalPerByteMs = 10;
    int writeTotalBaseMs = 1000;
    int writeTotalPerByteMs = 100;
    qint64 readTotal(qint64 n) const { return readTotalBaseMs + readTotalPerByteMs * n; }
    qint64 writeTotal(qint64 n) const { return writeTotalBaseMs + writeTotalPerByteMs * n; }
  };
  static constexpr int QueueSize = 1024;

  explicit ComPort(QObject *parent = nullptr);
  // Closes an open port without signalling: whoever listens is going away too.
  ~ComPort() override;

  // A device node such as "/dev/ttyACM0", or a name below /dev ("ttyACM0").
  void setPortName(const QString &name);
  QString portName() const { return m_name; }

  void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }
  const Timeouts &timeouts() const { return m_timeouts; }

  // Opens the named port with the settings above and discards whatever was
  // queued before. Nothing happens when the port is already open. Throws
  // PortOpenError when the port cannot be opened; the port then stays closed.
  void open();
  // Closes an open port, then signals closed(false). Nothing happens when the
  // port is not open.
  void close();
  bool connected() const;

  // Reads up to n bytes with the read time-outs; returns how many came (0..n).
  // Throws ZvError when the port is not open or fails.
  int read(char *buffer, int n);
  QByteArray read(int n);

  // Writes the bytes unchanged in one go; returns how many went out before the
  // write time-out (the rest is discarded, never sent later). Throws ZvError
  // when the port is not open or fails. An empty write sends nothing, returns 0.
  int write(const QByteArray &bytes);

  // Discards queued input and/or not yet sent output. Throws ZvError when the
  // port is not open or fails.
  void clearBuffer(bool input, bool output);

 signals:
  // For the connection lamp: true after an open, false after a close.
  void connectedChanged(bool connected);
  // After connectedChanged(false); failed: the port failed and closed on its own
  // (box pulled, hung up), rather than being closed by the program.
  void closed(bool failed);

 private:
  struct PortCall;
  void onPortError(QSerialPort::SerialPortError error);
  void closeAs(bool failed);
  void throwIfFailed();
  void clearPendingFailure();
  void requireOpen() const;
  // Makes sure Qt is reading from the driver before a read waits for bytes.
  void startDriverRead();
  [[noreturn]] void failAndThrow(const QString &reason);
  [[noreturn]] void throwOpenFailure(const QString &reason);

  QSerialPort *m_port;
  QString m_name = QStringLiteral("COM1");
  Timeouts m_timeouts;
  // While a call into QSerialPort runs, a failure it reports is only noted
  // here and handled once the call has returned (see onPortError).
  bool m_inPortCall = false;
  bool m_failurePending = false;
  QString m_failureText;
};
