// The serial port layer on a real pseudo-terminal, the test playing the box.
#include "errorreport.h"
#include "comport.h"
#include "ptypair.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>
#include <memory>

#include <termios.h>

Q_DECLARE_METATYPE(ComPort::Timeouts)

namespace {

// Generous bound: only there so that a hang fails instead of blocking.
constexpr int HangMs = 30000;

ComPort::Timeouts timeouts(int intervalMs, int totalMs, int perByteMs = 0) {
  ComPort::Timeouts t;
  t.readIntervalMs = intervalMs;
  t.readTotalBaseMs = totalMs;
  t.readTotalPerByteMs = perByteMs;
  return t;
}

QByteArray allByteValues(int rounds) {
  QByteArray bytes;
  for (int r = 0; r < rounds; ++r)
    for (int b = 0; b < 256; ++b) bytes.append(char(r % 2 ? 255 - b : b));
  return bytes;
}

}  // namespace

class TestComPort : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void openAndCloseRaiseTheirEvents();
  void failedOpenLeavesThePortClosed_data();
  void failedOpenLeavesThePortClosed();
  void secondOpenOfTheSamePortIsRefused();
  void openDiscardsWhatCameBefore();
  void openSetsTheLine();
  void operationsOnAClosedPortThrow_data();
  void operationsOnAClosedPortThrow();

  void bytesPassUnchanged();
  void emptyWriteSendsNothing();
  void readEndings_data();
  void readEndings();
  void defaultReadTimeOutGrowsWithTheCount();
  void clearBufferDiscardsQueuedInput();
  void writeTimeOutDiscardsUnsentBytes();

  void hangUpWhileIdleClosesAtOnce();
  void hangUpDuringReadClosesThenThrows();
  void hangUpBeforeWriteClosesThenThrows();
  void afterCloseFailureFromIdleIsReported();

 private:
  std::unique_ptr<PtyPair> m_box;
  std::unique_ptr<ComPort> m_port;
  QStringList m_events;
  QStringList m_reports;
  ErrorPresenter m_previousPresenter;

  void watch(ComPort &port);
};

void TestComPort::init() {
  m_box = std::make_unique<PtyPair>();
  QVERIFY(m_box->ok());
  m_port = std::make_unique<ComPort>();
  m_port->setPortName(m_box->slavePath());
  m_events.clear();
  m_reports.clear();
  m_previousPresenter = setErrorPresenter([this](const QString &text) { m_reports << text; });
  watch(*m_port);
}

void TestComPort::cleanup() {
  m_port.reset();
  m_box.reset();
  setErrorPresenter(m_previousPresenter);
}

void TestComPort::watch(ComPort &port) {
  connect(&port, &ComPort::connectedChanged, this, [this, &port](bool on) {
    m_events << QStringLiteral("lamp %1 connected=%2").arg(on ? "on" : "off").arg(port.connected());
  });
  connect(&port, &ComPort::closed, this, [this, &port](bool failed) {
    m_events << QStringLiteral("closed%1 connected=%2").arg(failed ? " on failure" : "").arg(port.connected());
  });
}

void TestComPort::openAndCloseRaiseTheirEvents() {
  m_port->open();
  // The event has run completely before open returned.
  QCOMPARE(m_events, QStringList({"lamp on connected=1"}));
  QVERIFY(m_port->connected());

  m_port->open();  // already open: nothing happens
  QCOMPARE(m_events.size(), 1);

  m_port->close();
  QCOMPARE(m_events.mid(1), QStringList({"lamp off connected=0", "closed connected=0"}));
  QVERIFY(!m_port->connected());

  m_port->close();  // not open: no event
  QCOMPARE(m_events.size(), 3);

  m_port->open();  // the port can be opened again
  QCOMPARE(m_events.size(), 4);
  QCOMPARE(m_port->write("*D"), 2);
  QCOMPARE(m_box->receive(2), QByteArray("*D"));
}

void TestComPort::failedOpenLeavesThePortClosed_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("missing device node") << "/dev/zuvanto-no-such-port";
  QTest::newRow("missing name below /dev") << "ttyZV99";
  QTest::newRow("empty name") << "";
  QTest::newRow("regular file") << "FILE";
}

void TestComPort::failedOpenLeavesThePortClosed() {
  QFETCH(QString, name);
  QTemporaryFile file;
  if (name == "FILE") {
    QVERIFY(file.open());
    name = file.fileName();
  }
  m_port->setPortName(name);
  QCOMPARE(m_port->portName(), name);
  QVERIFY_THROWS_EXCEPTION(ZvError, m_port->open());
  QVERIFY(!m_port->connected());
  QVERIFY(m_events.isEmpty());
  m_port->close();  // nothing to close: still no event
  QVERIFY(m_events.isEmpty());
}

void TestComPort::secondOpenOfTheSamePortIsRefused() {
  m_port->open();
  ComPort other;
  other.setPortName(m_box->slavePath());
  bool otherOpened = false;
  connect(&other, &ComPort::connectedChanged, this, [&otherOpened] { otherOpened = true; });
  // Told apart from a refusal: this user may use the port, someone else holds it.
  PortOpenError::Cause cause = PortOpenError::Other;
  try {
    other.open();
  } catch (const PortOpenError &e) {
    cause = e.cause;
  }
  QCOMPARE(cause, PortOpenError::Busy);
  QVERIFY(!other.connected());
  QVERIFY(!otherOpened);
  // The first one is unharmed.
  m_box->send("ok");
  QCOMPARE(m_port->read(2), QByteArray("ok"));
}

void TestComPort::openDiscardsWhatCameBefore() {
  m_box->send("*Vjunk\n");  // sent while nobody listened
  m_port->setTimeouts(timeouts(100, HangMs));
  m_port->open();
  m_box->send("*D");
  QCOMPARE(m_port->read(2), QByteArray("*D"));
}

// The line as the terminal driver holds it after the open. A pseudo-terminal has no
// modem lines, so DTR cannot be read back here.
void TestComPort::openSetsTheLine() {
  m_port->open();
  auto *serial = m_port->findChild<QSerialPort *>();
  QVERIFY(serial);
  termios line{};
  QCOMPARE(::tcgetattr(int(serial->handle()), &line), 0);
  QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
  QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
  // 8 data bits, no parity, 1 stop bit, output held while CTS is off, receiver on.
  const tcflag_t control = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD;
  QCOMPARE(line.c_cflag & control, tcflag_t(CS8 | CRTSCTS | CREAD));
  // No XON/XOFF either way, bytes pass unchanged, nothing is echoed or interpreted.
  const tcflag_t input = IXON | IXOFF | IXANY | ISTRIP | INLCR | ICRNL | IGNCR;
  QCOMPARE(line.c_iflag & input, tcflag_t(0));
  QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));
  QCOMPARE(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
}

void TestComPort::operationsOnAClosedPortThrow_data() {
  QTest::addColumn<QString>("operation");
  QTest::newRow("write") << "write";
  QTest::newRow("empty write") << "empty write";
  QTest::newRow("read") << "read";
  QTest::newRow("purge") << "purge";
  QTest::newRow("write after close") << "write after close";
}

void TestComPort::operationsOnAClosedPortThrow() {
  QFETCH(QString, operation);
  if (operation.endsWith("after close")) {
    m_port->open();
    m_port->close();
  }
  QVERIFY_THROWS_EXCEPTION(ZvError, {
    if (operation.contains("write"))
      m_port->write(operation == "empty write" ? QByteArray() : QByteArray("*D"));
    else if (operation == "read")
      m_port->read(2);
    else
      m_port->clearBuffer(true, true);
  });
  QVERIFY(!m_port->connected());
  QCOMPARE(m_box->receiveFor(50), QByteArray());
}

void TestComPort::bytesPassUnchanged() {
  // Every byte value, in both directions, with more than one queue's worth
  // going out: no echo, no line-end or XON/XOFF handling.
  m_port->open();
  const QByteArray out = allByteValues(9);
  QCOMPARE(m_port->write(out), int(out.size()));
  QCOMPARE(m_box->receive(int(out.size())).toHex(), out.toHex());

  const QByteArray in = allByteValues(3);
  m_port->setTimeouts(timeouts(HangMs, HangMs));
  m_box->send(in);
  QCOMPARE(m_port->read(int(in.size())).toHex(), in.toHex());
  QCOMPARE(m_box->receiveFor(50), QByteArray());
}

void TestComPort::emptyWriteSendsNothing() {
  m_port->open();
  QCOMPARE(m_port->write(QByteArray()), 0);
  QCOMPARE(m_port->write("*D"), 2);
  QCOMPARE(m_box->receiveFor(200), QByteArray("*D"));
}

void TestComPort::readEndings_data() {
  QTest::addColumn<ComPort::Timeouts>("limits");
  QTest::addColumn<QByteArray>("before");  // sent before the read starts
  QTest::addColumn<QByteArray>("during");  // sent 100 ms after it started
  QTest::addColumn<int>("ask");
  QTest::addColumn<QByteArray>("expected");
  QTest::addColumn<int>("atLeastMs");
  QTest::addColumn<QByteArray>("left");  // read by a second read

  QTest::newRow("nothing comes: total time-out")
      << timeouts(100, 300) << QByteArray() << QByteArray() << 4 << QByteArray() << 300 << QByteArray();
  QTest::newRow("total time-out grows per byte")
      << timeouts(100, 100, 50) << QByteArray() << QByteArray() << 4 << QByteArray() << 300 << QByteArray();
  QTest::newRow("part comes: total time-out returns it")
      << timeouts(HangMs * 2, 300) << QByteArray("ab") << QByteArray() << 4 << QByteArray("ab") << 300 << QByteArray();
  QTest::newRow("gap after the first bytes ends the read")
      << timeouts(100, HangMs * 2) << QByteArray("ab") << QByteArray() << 4 << QByteArray("ab") << 100 << QByteArray();
  QTest::newRow("no gap before the first byte")
      << timeouts(50, HangMs * 2) << QByteArray() << QByteArray("abcd") << 4 << QByteArray("abcd") << 0 << QByteArray();
  QTest::newRow("count reached") << timeouts(HangMs * 2, HangMs * 2) << QByteArray("abcd") << QByteArray() << 4
                                 << QByteArray("abcd") << 0 << QByteArray();
  QTest::newRow("bytes beyond the count wait for the next read")
      << timeouts(HangMs * 2, HangMs * 2) << QByteArray("abcdef") << QByteArray() << 2 << QByteArray("ab") << 0
      << QByteArray("cdef");
  QTest::newRow("bytes that come during the read join it")
      << timeouts(HangMs * 2, HangMs * 2) << QByteArray("a") << QByteArray("bcd") << 4 << QByteArray("abcd") << 0
      << QByteArray();
}

void TestComPort::readEndings() {
  QFETCH(ComPort::Timeouts, limits);
  QFETCH(QByteArray, before);
  QFETCH(QByteArray, during);
  QFETCH(int, ask);
  QFETCH(QByteArray, expected);
  QFETCH(int, atLeastMs);
  QFETCH(QByteArray, left);

  m_port->open();
  m_port->setTimeouts(limits);
  m_box->send(before);
  if (!during.isEmpty()) m_box->later(100, [this, during] { m_box->send(during); });
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(m_port->read(ask), expected);
  QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
  QVERIFY2(clock.elapsed() < HangMs, qPrintable(QString::number(clock.elapsed())));
  if (!left.isEmpty()) QCOMPARE(m_port->read(int(left.size())), left);
  QVERIFY(m_port->connected());
}

void TestComPort::defaultReadTimeOutGrowsWithTheCount() {
  // The limits the handshake relies on: 2000 ms + 10 ms per byte asked for,
  // 100 ms between bytes, 1000 ms + 100 ms per byte for a write.
  const ComPort::Timeouts t;
  QCOMPARE(t.readTotal(2), 2020);
  QCOMPARE(t.readIntervalMs, 100);
  QCOMPARE(t.writeTotal(4), 1400);
  m_port->open();
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(m_port->read(2), QByteArray());  // silent box
  QVERIFY2(clock.elapsed() >= 2020, qPrintable(QString::number(clock.elapsed())));
  QVERIFY(clock.elapsed() < HangMs);
}

void TestComPort::clearBufferDiscardsQueuedInput() {
  m_port->open();
  auto *serial = m_port->findChild<QSerialPort *>();
  QVERIFY(serial);
  // More than the 1024-byte input queue: part of it waits in the program,
  // the rest in the driver. The purge discards both.
  m_box->send(QByteArray(3000, 'j'));
  QTRY_COMPARE_WITH_TIMEOUT(serial->bytesAvailable(), qint64(ComPort::QueueSize), HangMs);
  m_port->clearBuffer(false, true);  // output only: input stays
  QCOMPARE(serial->bytesAvailable(), qint64(ComPort::QueueSize));
  m_port->clearBuffer(true, false);
  m_box->send("*V0105\n");
  m_port->setTimeouts(timeouts(100, HangMs));
  QCOMPARE(m_port->read(7), QByteArray("*V0105\n"));
}

void TestComPort::writeTimeOutDiscardsUnsentBytes() {
  m_port->open();
  ComPort::Timeouts t;
  t.writeTotalBaseMs = 300;
  t.writeTotalPerByteMs = 0;
  m_port->setTimeouts(t);
  // The box reads nothing, so the pseudo-terminal fills up.
  const QByteArray big(1 << 20, 'b');
  const int written = m_port->write(big);
  QVERIFY2(written < big.size(), qPrintable(QString::number(written)));
  // Later commands go out right behind what was written, and nothing of
  // the unsent rest ever follows them.
  QCOMPARE(m_port->write("*D"), 2);
  QCOMPARE(m_port->write("*V"), 2);
  const QByteArray got = m_box->receiveUntil("*D*V", HangMs);
  QVERIFY(got.endsWith("*D*V"));
  const QByteArray sent = got.chopped(4);
  QVERIFY2(sent.size() <= written, qPrintable(QString("%1 > %2").arg(sent.size()).arg(written)));
  QCOMPARE(sent.count('b'), sent.size());
  QCOMPARE(m_box->receiveFor(300), QByteArray());
  QVERIFY(m_port->connected());
}

void TestComPort::hangUpWhileIdleClosesAtOnce() {
  m_port->open();
  auto *serial = m_port->findChild<QSerialPort *>();
  QVERIFY(serial);
  int readErrors = 0;
  connect(serial, &QSerialPort::errorOccurred, this, [&readErrors](QSerialPort::SerialPortError e) {
    if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError) ++readErrors;
  });
  m_events.clear();
  m_box->hangUp();
  QTRY_VERIFY_WITH_TIMEOUT(!m_port->connected(), HangMs);
  QCOMPARE(m_events, QStringList({"lamp off connected=0", "closed on failure connected=0"}));
  // A hung-up port left open reports its error without end; a closed one is quiet.
  QTest::qWait(300);
  QVERIFY2(readErrors <= 2, qPrintable(QString::number(readErrors)));
  QCOMPARE(m_events.size(), 2);
  QVERIFY(m_reports.isEmpty());
}

void TestComPort::hangUpDuringReadClosesThenThrows() {
  m_port->open();
  m_port->setTimeouts(timeouts(HangMs, HangMs));
  m_events.clear();
  m_box->send("*");
  m_box->later(100, [this] { m_box->hangUp(); });
  QElapsedTimer clock;
  clock.start();
  try {
    m_port->read(2);
    QFAIL("the read did not report the lost port");
  } catch (const ZvError &) {
    m_events << "read threw";
  }
  QVERIFY(clock.elapsed() < HangMs);
  QCOMPARE(m_events, QStringList({"lamp off connected=0", "closed on failure connected=0", "read threw"}));
  QVERIFY(!m_port->connected());
  QTest::qWait(100);
  QCOMPARE(m_events.size(), 3);
  QVERIFY(m_reports.isEmpty());
}

void TestComPort::hangUpBeforeWriteClosesThenThrows() {
  m_port->open();
  m_events.clear();
  m_box->hangUp();  // no event is processed before the write
  QVERIFY_THROWS_EXCEPTION(ZvError, m_port->write("*D"));
  QVERIFY(!m_port->connected());
  QCOMPARE(m_events, QStringList({"lamp off connected=0", "closed on failure connected=0"}));
  QTest::qWait(100);
  QCOMPARE(m_events.size(), 2);
}

void TestComPort::afterCloseFailureFromIdleIsReported() {
  // The close after a failure seen by the event loop runs under the error
  // report: an exception of a listener of closed() is shown, not thrown
  // through Qt.
  m_port->open();
  connect(m_port.get(), &ComPort::closed, this, [] { throw ZvError("window reset failed"); });
  m_box->hangUp();
  QTRY_VERIFY_WITH_TIMEOUT(!m_port->connected(), HangMs);
  QTRY_COMPARE(m_reports, QStringList({"window reset failed."}));
}

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_device_comport.moc"
