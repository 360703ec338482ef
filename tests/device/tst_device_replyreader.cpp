// Reading the box's replies through the real port on a pseudo-terminal.
#include "errorreport.h"
#include "comport.h"
#include "protocol.h"
#include "replyreader.h"
#include "ptypair.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

Q_DECLARE_METATYPE(reply::LineEnd)

namespace {
constexpr int HangMs = 30000;
// Short read limits: a missing reply costs 200 ms here instead of 2 s.
ComPort::Timeouts shortLimits() {
  ComPort::Timeouts t;
  t.readTotalBaseMs = 200;
  t.readTotalPerByteMs = 0;
  return t;
}
}  // namespace

class TestReplyReader : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void header_data();
  void header();
  void line_data();
  void line();
  void longLineIsReadToItsEnd();
  void identificationGrowsByteByByte();
  void endlessStreamEndsTheLine_data();
  void endlessStreamEndsTheLine();

 private:
  std::unique_ptr<PtyPair> m_box;
  std::unique_ptr<ComPort> m_port;
};

void TestReplyReader::init() {
  m_box = std::make_unique<PtyPair>();
  QVERIFY(m_box->ok());
  m_port = std::make_unique<ComPort>();
  m_port->setPortName(m_box->slavePath());
  m_port->setTimeouts(shortLimits());
  m_port->open();
}

void TestReplyReader::cleanup() {
  m_port.reset();
  m_box.reset();
}

void TestReplyReader::header_data() {
  QTest::addColumn<QByteArray>("sent");
  QTest::addColumn<char>("letter");
  QTest::addColumn<bool>("present");
  QTest::newRow("*D") << QByteArray("*D") << 'D' << true;
  QTest::newRow("*V with its line") << QByteArray("*V0105\n") << 'V' << true;
  QTest::newRow("*c") << QByteArray("*c") << protocol::CompatibleLetter << true;
  QTest::newRow("other letter") << QByteArray("*V") << 'D' << false;
  QTest::newRow("letter case matters") << QByteArray("*e") << 'E' << false;
  QTest::newRow("swapped") << QByteArray("D*") << 'D' << false;
  QTest::newRow("one byte, then nothing") << QByteArray("*") << 'D' << false;
  QTest::newRow("nothing") << QByteArray() << 'D' << false;
  QTest::newRow("garbage") << QByteArray("\xff\x00", 2) << 'D' << false;
}

void TestReplyReader::header() {
  QFETCH(QByteArray, sent);
  QFETCH(char, letter);
  QFETCH(bool, present);
  m_box->send(sent);
  QCOMPARE(reply::readHeader(*m_port, letter), present);
}

void TestReplyReader::line_data() {
  QTest::addColumn<QByteArray>("sent");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<reply::LineEnd>("end");
  using reply::LineEnd;
  QTest::newRow("version line") << QByteArray("0105\n") << QByteArray("0105") << LineEnd::Lf;
  QTest::newRow("raw byte line") << QByteArray("\x01\n") << QByteArray("\x01") << LineEnd::Lf;
  QTest::newRow("zero byte kept") << QByteArray("\x00\n", 2) << QByteArray("\x00", 1) << LineEnd::Lf;
  QTest::newRow("CR is payload") << QByteArray("0A1F\r\n") << QByteArray("0A1F\r") << LineEnd::Lf;
  QTest::newRow("empty line") << QByteArray("\n") << QByteArray() << LineEnd::Lf;
  QTest::newRow("no LF: time-out") << QByteArray("0105") << QByteArray("0105") << LineEnd::TimeOut;
  QTest::newRow("short, no LF") << QByteArray("01") << QByteArray("01") << LineEnd::TimeOut;
  QTest::newRow("nothing") << QByteArray() << QByteArray() << LineEnd::TimeOut;
  QTest::newRow("50 bytes fill the buffer") << QByteArray(50, 'x') + '\n' << QByteArray(50, 'x') << LineEnd::Lf;
  QTest::newRow("bytes beyond 50 are dropped") << QByteArray(50, 'x') + QByteArray(30, 'y') + '\n'
                                               << QByteArray(50, 'x') << LineEnd::Lf;
  QTest::newRow("beyond 50 without LF") << QByteArray(50, 'x') + QByteArray(30, 'y') << QByteArray(50, 'x')
                                        << LineEnd::TimeOut;
}

void TestReplyReader::line() {
  QFETCH(QByteArray, sent);
  QFETCH(QByteArray, payload);
  QFETCH(reply::LineEnd, end);
  m_box->send(sent);
  reply::LineEnd how = reply::LineEnd::Capped;
  QCOMPARE(reply::readLine(*m_port, &how).toHex(' '), payload.toHex(' '));
  QCOMPARE(how, end);
}

void TestReplyReader::longLineIsReadToItsEnd() {
  // The rest of an overlong line is consumed, so the next reply is read right.
  m_box->send("*V" + QByteArray(70, '0') + "\n*c\x01\n");
  QVERIFY(reply::readHeader(*m_port, 'V'));
  QCOMPARE(reply::readLine(*m_port), QByteArray(50, '0'));
  QVERIFY(reply::readHeader(*m_port, 'c'));
  QCOMPARE(reply::readLine(*m_port), QByteArray("\x01"));
}

void TestReplyReader::identificationGrowsByteByByte() {
  // Longer than the line buffer: the identification is collected whole.
  const QByteArray text = "Zuvanto for EasyWave, " + QByteArray(100, '#') + " end";
  m_box->send("*D" + text + "\n*V");
  QVERIFY(reply::readHeader(*m_port, protocol::IdentifyLetter));
  QByteArray collected;
  int calls = 0;
  const reply::LineEnd end = reply::readLineInto(*m_port, [&](char c) {
    collected.append(c);
    ++calls;
  });
  QCOMPARE(end, reply::LineEnd::Lf);
  QCOMPARE(collected, text);
  QCOMPARE(calls, text.size());  // one call per byte, as it arrives
  QVERIFY(reply::readHeader(*m_port, 'V'));
}

void TestReplyReader::endlessStreamEndsTheLine_data() {
  QTest::addColumn<bool>("identification");
  QTest::newRow("identification line") << true;
  QTest::newRow("version line") << false;
}

void TestReplyReader::endlessStreamEndsTheLine() {
  QFETCH(bool, identification);
  // A box that sends bytes without end and never a LF must not hold the
  // window for ever.
  m_box->startStreaming('z');
  QElapsedTimer clock;
  clock.start();
  if (identification) {
    qsizetype delivered = 0;
    const reply::LineEnd end = reply::readLineInto(*m_port, [&](char c) {
      QCOMPARE(c, 'z');
      ++delivered;
    });
    QCOMPARE(end, reply::LineEnd::Capped);
    QCOMPARE(delivered, qsizetype(reply::MaxLineBytes));
  } else {
    reply::LineEnd end = reply::LineEnd::Lf;
    QCOMPARE(reply::readLine(*m_port, &end), QByteArray(reply::LineBufferSize, 'z'));
    QCOMPARE(end, reply::LineEnd::Capped);
  }
  QVERIFY(clock.elapsed() < HangMs);
  m_box->stopStreaming();
  QVERIFY(m_port->connected());
}

QTEST_GUILESS_MAIN(TestReplyReader)
#include "tst_device_replyreader.moc"
