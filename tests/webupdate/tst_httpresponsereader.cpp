// Reading HTTP/1.1 responses as they arrive: framing by length, chunks or the end of
// the connection, interim answers, and every way a response can be malformed or cut
// short. Each case is read whole and in pieces down to single bytes, and must come out
// the same.
#include <QtTest>

#include "tests/webupdate/responsefeed.h"
#include "webupdate/httpresponsereader.h"

using State = HttpResponseReader::State;
Q_DECLARE_METATYPE(HttpResponseReader::State)

namespace {

const QByteArray kOkHead = "HTTP/1.1 200 OK\r\n";
const QString kMalformedChunks = QStringLiteral("the response's chunked body is malformed");
const QString kBadLength = QStringLiteral("the response's Content-Length is malformed or ambiguous");
const QString kNotHttp = QStringLiteral("the server's answer is not an HTTP/1 response");
const QString kBadField = QStringLiteral("malformed header field in the response");

}  // namespace

class TestHttpResponseReader : public QObject {
  Q_OBJECT

 private slots:
  void readsResponses_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("connectionEnds");  // after the last byte
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("unread");  // bytes left after the end of the response

    QTest::newRow("length, bytes after it left unread")
        << kOkHead + "Content-Length: 5\r\n\r\nhelloHTTP/1.1" << false << State::Done << 200 << QByteArray("hello")
        << QString() << 8;
    QTest::newRow("lines ended by LF alone")
        << QByteArray("HTTP/1.0 200 OK\nContent-Length: 3\n\nabc") << false << State::Done << 200
        << QByteArray("abc") << QString() << 0;
    QTest::newRow("zero length") << kOkHead + "Content-Length: 0\r\n\r\n" << false << State::Done << 200
                                 << QByteArray() << QString() << 0;
    QTest::newRow("repeated equal lengths") << kOkHead + "Content-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok"
                                            << false << State::Done << 200 << QByteArray("ok") << QString() << 0;
    QTest::newRow("chunks with extension, blank and trailer")
        << kOkHead + "Transfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\nA \r\n0123456789\r\n0\r\n"
                     "Expires: never\r\n\r\nrest"
        << false << State::Done << 200 << QByteArray("hello0123456789") << QString() << 4;
    QTest::newRow("chunks win over a length")
        << kOkHead + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n" << false
        << State::Done << 200 << QByteArray("ok") << QString() << 0;
    QTest::newRow("other coding last: to the end")
        << kOkHead + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nok" << true << State::Done << 200
        << QByteArray("2\r\nok") << QString() << 0;
    QTest::newRow("no framing: to the end") << kOkHead + "\r\nall of it" << true << State::Done << 200
                                            << QByteArray("all of it") << QString() << 0;
    QTest::newRow("interim answer skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + kOkHead + "Content-Length: 2\r\n\r\nok" << false
        << State::Done << 200 << QByteArray("ok") << QString() << 0;
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nnext")
                                     << false << State::Done << 204 << QByteArray() << QString() << 4;
    QTest::newRow("error page") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot there")
                                << false << State::Done << 404 << QByteArray("not there") << QString() << 0;

    QTest::newRow("lengths disagree") << kOkHead + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd" << false
                                      << State::Failed << 200 << QByteArray() << kBadLength << -1;
    QTest::newRow("negative length") << kOkHead + "Content-Length: -1\r\n\r\n" << false << State::Failed << 200
                                     << QByteArray() << kBadLength << -1;
    QTest::newRow("length beyond 18 digits") << kOkHead + "Content-Length: 1000000000000000000\r\n\r\n" << false
                                             << State::Failed << 200 << QByteArray() << kBadLength << -1;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false << State::Failed << 0
                              << QByteArray() << kNotHttp << -1;
    QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2 200\r\n\r\n") << false << State::Failed << 0
                                        << QByteArray() << kNotHttp << -1;
    QTest::newRow("status of two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << State::Failed << 0
                                          << QByteArray() << kNotHttp << -1;
    QTest::newRow("field without a name") << kOkHead + ": x\r\n\r\n" << false << State::Failed << 200
                                          << QByteArray() << kBadField << -1;
    QTest::newRow("blank in a field name") << kOkHead + "Content Length: 3\r\n\r\nabc" << false << State::Failed
                                           << 200 << QByteArray() << kBadField << -1;
    QTest::newRow("folded line without a field") << kOkHead + " folded\r\n\r\n" << false << State::Failed << 200
                                                 << QByteArray() << kBadField << -1;
    QTest::newRow("chunk size not hex") << kOkHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" << false
                                        << State::Failed << 200 << QByteArray() << kMalformedChunks << -1;
    QTest::newRow("chunk longer than announced")
        << kOkHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n" << false << State::Failed << 200
        << QByteArray("abc") << kMalformedChunks << -1;
    QTest::newRow("chunk size of 16 digits")
        << kOkHead + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\n" << false << State::Failed << 200
        << QByteArray() << kMalformedChunks << -1;
    QTest::newRow("chunk size beyond 64 bits")
        << kOkHead + "Transfer-Encoding: chunked\r\n\r\n88888888888888888888\r\n" << false << State::Failed << 200
        << QByteArray() << kMalformedChunks << -1;
    QTest::newRow("chunk size with leading zeros")
        << kOkHead + "Transfer-Encoding: chunked\r\n\r\n00000000000000000003\r\nabc\r\n0\r\n\r\n" << false
        << State::Done << 200 << QByteArray("abc") << QString() << 0;
    QTest::newRow("endless chunk size line")
        << kOkHead + "Transfer-Encoding: chunked\r\n\r\n1;" + QByteArray(5000, 'x') << false << State::Failed << 200
        << QByteArray() << kMalformedChunks << -1;
    QTest::newRow("cut short, length") << kOkHead + "Content-Length: 10\r\n\r\n12345" << true << State::Failed << 200
                                       << QByteArray("12345")
                                       << QStringLiteral("transfer ended after 5 of 10 bytes") << -1;
    QTest::newRow("cut short, chunks") << kOkHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n" << true
                                       << State::Failed << 200 << QByteArray("hello")
                                       << QStringLiteral("transfer ended after 5 bytes, before the end of the "
                                                         "chunked body")
                                       << -1;
    QTest::newRow("closed without an answer")
        << QByteArray() << true << State::Failed << 0 << QByteArray()
        << QStringLiteral("the connection closed without a response") << -1;
    QTest::newRow("closed within the head")
        << kOkHead + "Content-Length: 1\r\n" << true << State::Failed << 0 << QByteArray()
        << QStringLiteral("the connection closed in the middle of the response head") << -1;
    QTest::newRow("endless head") << kOkHead + "X-Filler: " + QByteArray(70000, 'a') << false << State::Failed << 0
                                  << QByteArray()
                                  << QStringLiteral("the response head is longer than 65536 bytes") << -1;
  }

  void readsResponses() {
    QFETCH(QByteArray, response);
    QFETCH(bool, connectionEnds);
    QFETCH(State, state);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(int, unread);

    const ResponseOutcome whole = feedResponse(response, response.size() + 1, connectionEnds);
    QCOMPARE(whole.state, state);
    QCOMPARE(whole.status, status);
    QCOMPARE(whole.body, body);
    QCOMPARE(whole.bodyBytesRead, qint64(body.size()));
    QCOMPARE(whole.error, error);
    QVERIFY(!whole.stuck);
    if (unread >= 0) QCOMPARE(whole.used, response.size() - unread);
    for (const qsizetype pieceSize : {1, 2, 3, 7, 64}) {
      const ResponseOutcome pieces = feedResponse(response, pieceSize, connectionEnds);
      QVERIFY2(pieces == whole, qPrintable(QStringLiteral("in pieces of %1: %2").arg(pieceSize).arg(pieces.error)));
    }
  }

  // The caller sees the head before any byte of the body, so it can refuse the body.
  void stopsAfterTheHead() {
    const QByteArray head = kOkHead + "Content-Length: 5\r\nX-Note: one\r\nx-note: two\r\nX-Long: first\r\n\tsecond\r\n\r\n";
    HttpResponseReader reader;
    QByteArray body;
    const auto sink = [&](QByteArrayView piece) {
      body += piece;
      return true;
    };
    QCOMPARE(reader.read(head + "hello", sink), head.size());
    QVERIFY(reader.headRead());
    QCOMPARE(reader.state(), State::Body);
    QCOMPARE(body, QByteArray());
    QCOMPARE(reader.contentLength(), 5);
    QCOMPARE(reader.reason(), QByteArray("OK"));
    QCOMPARE(reader.header("x-NOTE"), QByteArray("one, two"));
    QCOMPARE(reader.header("X-Long"), QByteArray("first second"));
    QCOMPARE(reader.header("Location"), QByteArray());
    QCOMPARE(reader.read("hello", sink), 5);
    QCOMPARE(reader.state(), State::Done);
    QCOMPARE(body, QByteArray("hello"));
  }

  // A sink that says stop gets nothing more, and the reader takes nothing more.
  void sinkCanStopReading() {
    HttpResponseReader reader;
    const QByteArray head = kOkHead + "Transfer-Encoding: chunked\r\n\r\n";
    QCOMPARE(reader.read(head, [](QByteArrayView) { return true; }), head.size());
    int calls = 0;
    const auto stopAtOnce = [&](QByteArrayView) {
      ++calls;
      return false;
    };
    const QByteArray chunks = "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n";
    QCOMPARE(reader.read(chunks, stopAtOnce), 6);  // up to the first chunk's data
    QCOMPARE(reader.read(chunks.mid(6), stopAtOnce), 0);
    QCOMPARE(calls, 1);
    QCOMPARE(reader.bodyBytesRead(), 3);
  }
};

QTEST_GUILESS_MAIN(TestHttpResponseReader)
#include "tst_httpresponsereader.moc"
