// Fuzz target of the server's answers to the downloader: a local HTTPS server answers
// the download with a fuzzed status, length framing (Content-Length that fits the
// body, is shorter or longer than it, is not a number or comes twice; chunks; no
// length at all), body and cut (the connection closed before the answer ends), and
// the downloader's ending, file and size limit are judged by a model of the rules in
// downloader.h and of HTTP/1.1's framing (RFC 9112, RFC 9110), written here:
//
// - an answer cut before its header ends, or whose status line is no HTTP status line,
//   fails, and so does any status outside 2xx, with its code and reason;
// - the body is what the framing delimits: the announced length's bytes, the chunks'
//   data, or everything up to the close; a 204 has none;
// - an announced length above the size limit is refused before the body, a body that
//   grows beyond it once it does, a body shorter than its announced length fails, and
//   chunks or a counted body cut short fail;
// - only a download that did not fail leaves a file, and it holds exactly the body.
//
// Input: byte 0 picks the status line (bits 0-3) and the framing (bits 4-6); byte 1
// where the answer is cut (0: not at all); byte 2 the size limit; byte 3 the chunk
// size; the rest is the body.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>

#include "downloader.h"
#include "fuzzapplication.h"
#include "fuzzcheck.h"
#include "fuzztls.h"

namespace {

struct StatusLine {
  const char *text;
  int status;  // 0: no HTTP status line
  const char *reason;
};
const StatusLine statusLines[] = {
    {"HTTP/1.1 200 OK", 200, "OK"},
    {"HTTP/1.1 201 Created", 201, "Created"},
    {"HTTP/1.1 206 Partial Content", 206, "Partial Content"},
    {"HTTP/1.0 200 OK", 200, "OK"},
    {"HTTP/1.1 299 Whatever", 299, "Whatever"},
    {"HTTP/1.1 204 No Content", 204, "No Content"},
    {"HTTP/1.1 300 Multiple Choices", 300, "Multiple Choices"},
    {"HTTP/1.1 304 Not Modified", 304, "Not Modified"},
    {"HTTP/1.1 404 Not Found", 404, "Not Found"},
    {"HTTP/1.1 500 Internal Server Error", 500, "Internal Server Error"},
    {"HTTP/1.1 503 Service Unavailable", 503, "Service Unavailable"},
    {"HTTP/1.1 200", 200, ""},
    {"HTTP/1.1 410 Gone", 410, "Gone"},
    {"HTTP/1.1 2x0 OK", 0, ""},
    {"ICY 200 OK", 0, ""},
    {"HTTP/1.1 299 OK", 299, "OK"},
};

enum class Framing { Exact, Shorter, Longer, None, Chunked, NotANumber, Twice, Negative };

struct Answer {
  StatusLine line;
  Framing framing = Framing::Exact;
  QByteArray body;
  qsizetype chunkSize = 1;
  int cut = 0;               // 0: whole; else the answer is cut after cut/256 of its bytes
  qint64 maxBytes = -1;      // the size limit, -1: none
  qsizetype announced = -1;  // the length a Content-Length header announces
};

QByteArray chunked(const QByteArray &body, qsizetype size) {
  QByteArray out;
  for (qsizetype at = 0; at < body.size(); at += size) {
    const QByteArray piece = body.mid(at, size);
    out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

QByteArray headerOf(const Answer &a) {
  QByteArray head = QByteArray(a.line.text) + "\r\n";
  switch (a.framing) {
    case Framing::Exact:
    case Framing::Shorter:
    case Framing::Longer:
      head += "Content-Length: " + QByteArray::number(a.announced) + "\r\n";
      break;
    case Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case Framing::NotANumber:
      head += "Content-Length: some\r\n";
      break;
    case Framing::Twice:
      head += "Content-Length: " + QByteArray::number(a.body.size()) +
              "\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\n";
      break;
    case Framing::Negative:
      head += "Content-Length: -1\r\n";
      break;
    case Framing::None:
      break;
  }
  return head + "Connection: close\r\n\r\n";
}

// What the server sends: the header, then the body as framed, cut where the input says.
QByteArray wireOf(const Answer &a, qsizetype *headerSize) {
  const QByteArray head = headerOf(a);
  *headerSize = head.size();
  QByteArray all = head + (a.framing == Framing::Chunked ? chunked(a.body, a.chunkSize) : a.body);
  if (a.cut > 0) all.truncate(all.size() * a.cut / 256);
  return all;
}

Answer answerOf(const uint8_t *data, size_t size) {
  Answer a;
  a.line = statusLines[data[0] % std::size(statusLines)];
  a.framing = Framing((data[0] >> 4) & 7);
  a.cut = data[1];
  a.chunkSize = 1 + data[3] % 40;
  a.body = QByteArray(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
  const qsizetype n = a.body.size();
  a.announced = a.framing == Framing::Shorter ? n / 2 : a.framing == Framing::Longer ? n + 1 + n / 2 : n;
  static const int limits[] = {-1, -1, 0, 1, 2};
  const int pick = data[2] % 8;
  // The limit near the body's own size, where it turns.
  a.maxBytes = pick < 5 ? limits[pick] : n - 6 + pick;
  return a;
}

// --- the model ------------------------------------------------------------------------

enum class Ending { Done, CutBeforeHeader, NoStatus, HttpError, RefusedAnnounced, RefusedArrived, Short, Broken };

struct Expected {
  Ending ending = Ending::Done;
  QByteArray body;       // what arrives as body (the file, when done)
  qint64 declared = -1;  // the announced length the downloader sees
};

// The chunks' data in what was sent of them, and whether the last chunk came.
QByteArray dechunked(const QByteArray &sent, bool *complete) {
  QByteArray data;
  qsizetype at = 0;
  *complete = false;
  while (true) {
    const qsizetype eol = sent.indexOf("\r\n", at);
    if (eol < 0) return data;
    const qsizetype size = sent.mid(at, eol - at).toLongLong(nullptr, 16);
    if (size == 0) {
      *complete = sent.size() >= eol + 4;
      return data;
    }
    data += sent.mid(eol + 2, size);
    if (sent.size() < eol + 2 + size + 2) return data;
    at = eol + 2 + size + 2;
  }
}

Expected model(const Answer &a) {
  Expected e;
  qsizetype headerSize = 0;
  const QByteArray wire = wireOf(a, &headerSize);
  if (wire.size() < headerSize) return {Ending::CutBeforeHeader, {}, -1};
  if (a.line.status == 0) return {Ending::NoStatus, {}, -1};
  const QByteArray sent = wire.mid(headerSize);
  // The same length given twice is that length (RFC 9110, 8.6).
  const bool counted = a.framing == Framing::Exact || a.framing == Framing::Shorter || a.framing == Framing::Longer ||
                       a.framing == Framing::Twice;
  e.declared = counted ? a.announced : -1;
  if (a.line.status < 200 || a.line.status > 299) return {Ending::HttpError, {}, e.declared};
  if (a.maxBytes >= 0 && e.declared > a.maxBytes) return {Ending::RefusedAnnounced, {}, e.declared};
  bool complete = true;
  if (a.line.status == 204)
    e.body.clear();
  else if (counted)
    e.body = sent.left(a.announced), complete = sent.size() >= a.announced;
  else if (a.framing == Framing::Chunked)
    e.body = dechunked(sent, &complete);
  else
    e.body = sent;
  if (a.maxBytes >= 0 && e.body.size() > a.maxBytes)
    e.ending = Ending::RefusedArrived;
  else if (e.declared >= 0 && e.body.size() != e.declared)
    e.ending = Ending::Short;
  else if (!complete)
    e.ending = Ending::Broken;
  return e;
}

// --- the server -----------------------------------------------------------------------

class Server : public QSslServer {
 public:
  QByteArray wire;  // the answer to the next request

  Server() {
    setSslConfiguration(localServerTls());
    connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket *socket = nextPendingConnection()) {
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
          *request += socket->readAll();
          if (!request->contains("\r\n\r\n")) return;
          socket->write(wire);
          socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    check(listen(QHostAddress::LocalHost));
  }
};

struct Setup {
  Server server;
  QTemporaryDir folder;
};

Setup &setup() {
  fuzzApplication();
  static Setup s;
  return s;
}

void report(const Expected &e, const UpdateDownloader &d) {
  std::fprintf(stderr, "expected ending %d with %lld body bytes, got result %d after %lld bytes: %s\n", int(e.ending),
               qint64(e.body.size()), int(d.result()), d.bytesReceived(), qPrintable(d.errorText()));
}

bool endedRight(const Expected &e, const Answer &a, const UpdateDownloader &d) {
  const QString error = d.errorText();
  const bool failed = d.result() == UpdateDownloader::Result::Failed;
  switch (e.ending) {
    case Ending::Done:
      return d.result() == UpdateDownloader::Result::Ok && d.bytesReceived() == e.body.size();
    case Ending::CutBeforeHeader:
    case Ending::NoStatus:
      return failed && !error.startsWith(QStringLiteral("HTTP ")) && d.bytesReceived() == 0;
    case Ending::HttpError:
      return failed && d.httpStatus() == a.line.status &&
             error.startsWith(QStringLiteral("HTTP %1: ").arg(a.line.status)) &&
             error.endsWith(QStringLiteral("server replied: ") + QLatin1String(a.line.reason));
    case Ending::RefusedAnnounced:
      return failed &&
             error ==
                 QStringLiteral("refused: %1 bytes announced, at most %2 expected").arg(e.declared).arg(a.maxBytes);
    case Ending::RefusedArrived:
      return failed && error == QStringLiteral("refused: more than %1 bytes").arg(a.maxBytes);
    case Ending::Short:
      return failed &&
             error == QStringLiteral("transfer ended after %1 of %2 bytes").arg(e.body.size()).arg(e.declared);
    case Ending::Broken:
      return failed && error.startsWith(QStringLiteral("transfer ended after %1 bytes: ").arg(e.body.size()));
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  Setup &s = setup();
  const Answer answer = answerOf(data, size);
  qsizetype headerSize = 0;
  s.server.wire = wireOf(answer, &headerSize);
  const Expected expected = model(answer);

  UpdateDownloader downloader;
  check(downloader.setExtraCaCertificatesPem(readFuzzFixture("test-ca.pem")));
  downloader.setStallTimeoutMs(5000);
  downloader.setMaxBytes(answer.maxBytes);
  bool finished = false;
  QObject::connect(&downloader, &UpdateDownloader::finished, [&] { finished = true; });
  const QString target = s.folder.filePath(QStringLiteral("download"));
  downloader.start(QUrl(QStringLiteral("https://127.0.0.1:%1/setup.run").arg(s.server.serverPort())), target);
  QElapsedTimer waited;
  waited.start();
  while (!finished) {
    check(waited.elapsed() < 15000);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }

  const bool right = endedRight(expected, answer, downloader);
  if (!right) report(expected, downloader);
  check(right);
  QFile file(target);
  if (expected.ending == Ending::Done) {
    check(file.open(QIODevice::ReadOnly) && file.readAll() == expected.body);
  } else {
    check(!file.exists());
  }
  return 0;
}
