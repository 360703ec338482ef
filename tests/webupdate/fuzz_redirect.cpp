// Fuzz target of the downloader's redirects: a local HTTPS server answers each request
// with the next status and Location of a fuzzed chain, and the downloader's requests
// and ending are judged by a model of the rule: a redirect (301, 302, 303, 307, 308
// with a Location) leads to its Location resolved against the address that answered
// (by RFC 3986, written out here), which must be https with a host; at most ten
// redirects are followed, the eleventh ends the download; any other answer ends it
// as it is (2xx done, the rest failed). Every address the downloader asks is seen by a
// proxy chooser put in its way: the server's own address goes direct, every other one
// to a closed port, so nothing leaves the machine and the download then fails without
// a refusal of its own.
//
// Input: one step per five bytes: the answer's status, then the Location's scheme,
// authority, path and query-and-fragment, each picked from a small table (the path by
// the byte's bits: up to three segments, absolute or not), so that every case of the
// resolution comes up and each address can be compared in full.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "downloader.h"
#include "fuzzapplication.h"
#include "fuzzcheck.h"
#include "fuzztls.h"

namespace {

struct Step {
  int status;
  QByteArray location;  // empty: no Location header
};

QString requestOf(const QUrl &url);

// --- the server and the proxy chooser -------------------------------------------------

struct Traffic {
  std::vector<Step> steps;
  size_t answered = 0;
  // Every address the downloader asked, in order, as "host:port/path?query": what the
  // server received, and what the proxy chooser was asked (Qt asks it for no address of
  // this machine, so an address here that is not the server's is not seen).
  QStringList asked;
  quint16 serverPort = 0;
  quint16 closedPort = 0;
};
Traffic traffic;

class Server : public QSslServer {
 public:
  Server() {
    setSslConfiguration(localServerTls());
    connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket *socket = nextPendingConnection()) {
        auto pending = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] { answer(*socket, *pending); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    check(listen(QHostAddress::LocalHost));
  }

 private:
  static void answer(QTcpSocket &socket, QByteArray &pending) {
    pending += socket.readAll();
    qsizetype end;
    while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
      const QList<QByteArray> lines = pending.left(end).split('\n');
      pending.remove(0, end + 4);
      QByteArray host;
      for (const QByteArray &line : lines)
        if (line.toLower().startsWith("host:")) host = line.mid(5).trimmed();
      traffic.asked.append(QString::fromLatin1(host + lines.value(0).split(' ').value(1)));
      const size_t k = traffic.answered++;
      const Step step = k < traffic.steps.size() ? traffic.steps[k] : Step{200, {}};
      QByteArray head = "HTTP/1.1 " + QByteArray::number(step.status) + " Something\r\n";
      if (!step.location.isEmpty()) head += "Location: " + step.location + "\r\n";
      socket.write(head + "Content-Length: 2\r\n\r\nok");
    }
  }
};

class Chooser : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
    traffic.asked.append(requestOf(query.url()));
    return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), traffic.closedPort)};
  }
};

struct Setup {
  Setup() {
    QTcpServer probe;
    check(probe.listen(QHostAddress::LocalHost));
    traffic.closedPort = probe.serverPort();
    probe.close();
    traffic.serverPort = server.serverPort();
    check(folder.isValid());
  }
  Server server;
  QTemporaryDir folder;
};

Setup &setup() {
  fuzzApplication();
  static Setup s;
  return s;
}

// --- the model ------------------------------------------------------------------------

struct Address {
  QByteArray scheme;  // lower case
  bool hasAuthority = false;
  QByteArray authority, path, query;
  bool hasQuery = false;
};

Address parse(const QByteArray &text) {
  Address a;
  QByteArray rest = text;
  if (const qsizetype hash = rest.indexOf('#'); hash >= 0) rest.truncate(hash);
  // A scheme: letters (and the rest) before the first ":" that comes before any "/?".
  const qsizetype colon = rest.indexOf(':');
  const qsizetype firstDelimiter = [&] {
    for (qsizetype i = 0; i < rest.size(); ++i)
      if (rest[i] == '/' || rest[i] == '?') return i;
    return rest.size();
  }();
  if (colon > 0 && colon < firstDelimiter) {
    a.scheme = rest.left(colon).toLower();
    rest.remove(0, colon + 1);
  }
  if (const qsizetype question = rest.indexOf('?'); question >= 0) {
    a.hasQuery = true;
    a.query = rest.mid(question + 1);
    rest.truncate(question);
  }
  if (rest.startsWith("//")) {
    a.hasAuthority = true;
    const qsizetype slash = rest.indexOf('/', 2);
    a.authority = rest.mid(2, slash < 0 ? -1 : slash - 2);
    rest = slash < 0 ? QByteArray() : rest.mid(slash);
  }
  a.path = rest;
  return a;
}

// RFC 3986 5.2.4.
QByteArray removeDotSegments(QByteArray in) {
  QByteArray out;
  while (!in.isEmpty()) {
    if (in.startsWith("../")) {
      in.remove(0, 3);
    } else if (in.startsWith("./")) {
      in.remove(0, 2);
    } else if (in.startsWith("/./")) {
      in.remove(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.startsWith("/../") || in == "/..") {
      in = in == "/.." ? QByteArray("/") : in.mid(3);
      const qsizetype last = out.lastIndexOf('/');
      out.truncate(last < 0 ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const qsizetype next = in.indexOf('/', in.startsWith('/') ? 1 : 0);
      out += in.left(next < 0 ? in.size() : next);
      in.remove(0, next < 0 ? in.size() : next);
    }
  }
  return out;
}

// RFC 3986 5.2.2 (strict: a scheme in the reference is its own).
Address resolve(const Address &base, const Address &ref) {
  Address t;
  if (!ref.scheme.isEmpty()) {
    t = ref;
    t.path = removeDotSegments(ref.path);
    return t;
  }
  t.scheme = base.scheme;
  if (ref.hasAuthority) {
    t.hasAuthority = true;
    t.authority = ref.authority;
    t.path = removeDotSegments(ref.path);
    t.hasQuery = ref.hasQuery;
    t.query = ref.query;
    return t;
  }
  t.hasAuthority = base.hasAuthority;
  t.authority = base.authority;
  if (ref.path.isEmpty()) {
    t.path = base.path;
    t.hasQuery = ref.hasQuery || base.hasQuery;
    t.query = ref.hasQuery ? ref.query : base.query;
    return t;
  }
  if (ref.path.startsWith('/')) {
    t.path = removeDotSegments(ref.path);
  } else {
    const QByteArray merged = base.hasAuthority && base.path.isEmpty()
                                  ? "/" + ref.path
                                  : base.path.left(base.path.lastIndexOf('/') + 1) + ref.path;
    t.path = removeDotSegments(merged);
  }
  t.hasQuery = ref.hasQuery;
  t.query = ref.query;
  return t;
}

QByteArray hostOf(const Address &a) {
  QByteArray host = a.authority.mid(a.authority.indexOf('@') + 1);
  if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) host.truncate(colon);
  return host.toLower();
}
// A port is digits (or nothing) and at most 65535; anything else makes no address.
bool validPort(const Address &a) {
  const QByteArray host = a.authority.mid(a.authority.indexOf('@') + 1);
  const qsizetype colon = host.lastIndexOf(':');
  if (colon < 0) return true;
  const QByteArray port = host.mid(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return port.size() < 6 && port.toInt() <= 65535;
}
int portOf(const Address &a) {
  const QByteArray host = a.authority.mid(a.authority.indexOf('@') + 1);
  const qsizetype colon = host.lastIndexOf(':');
  return colon < 0 || colon + 1 == host.size() ? 443 : host.mid(colon + 1).toInt();
}

// The address as a request shows it, the same way for the model and for what was asked
// (the server's port is in its Host header; another port is named also when it is 443).
QString requestOf(const Address &a) {
  return QString::fromLatin1(hostOf(a) + ':' + QByteArray::number(portOf(a)) + (a.path.isEmpty() ? "/" : a.path) +
                             (a.hasQuery ? "?" + a.query : QByteArray()));
}
QString requestOf(const QUrl &url) {
  const QString path = url.path(QUrl::FullyEncoded);
  return url.host() + u':' + QString::number(url.port(443)) + (path.isEmpty() ? QStringLiteral("/") : path) +
         (url.hasQuery() ? u'?' + url.query(QUrl::FullyEncoded) : QString());
}

enum class Ending { Done, Refused, TooMany, HttpError, Elsewhere };

struct Expected {
  Ending ending = Ending::Done;
  QStringList requests;
  bool reachable = true;  // the last request is seen
  // The last address's host is no plain name (an empty label, a character beyond
  // letters, digits and hyphens): refusing it as no address is as right as going there.
  std::optional<QStringList> requestsIfRefused;
};

bool plainHost(const QByteArray &host) {
  const QByteArray decoded = QByteArray::fromPercentEncoding(host).toLower();
  for (const QByteArray &label : decoded.split('.'))
    if (label.isEmpty() ||
        !std::all_of(label.begin(), label.end(), [](char c) { return std::isalnum(uchar(c)) || c == '-'; }))
      return false;
  return true;
}

Expected model(const std::vector<Step> &steps, quint16 port) {
  static const QList<int> redirects = {301, 302, 303, 307, 308};
  Address current = parse("https://127.0.0.1:" + QByteArray::number(port) + "/start");
  Expected e;
  e.requests = {requestOf(current)};
  int followed = 0;
  for (size_t k = 0;; ++k) {
    const Step step = k < steps.size() ? steps[k] : Step{200, {}};
    if (!redirects.contains(step.status) || step.location.isEmpty()) {
      e.ending = step.status >= 200 && step.status < 300 ? Ending::Done : Ending::HttpError;
      return e;
    }
    const Address next = resolve(current, parse(step.location));
    if (next.scheme != "https" || !next.hasAuthority || hostOf(next).isEmpty() || !validPort(next)) {
      e.ending = Ending::Refused;
      return e;
    }
    if (!plainHost(hostOf(next))) e.requestsIfRefused = e.requests;
    if (++followed > 10) {
      e.ending = Ending::TooMany;
      return e;
    }
    e.requests.append(requestOf(next));
    const bool thisMachine = hostOf(next) == "127.0.0.1" || hostOf(next) == "localhost";
    if (!thisMachine || portOf(next) != port) {
      e.ending = Ending::Elsewhere;
      e.reachable = !thisMachine;
      return e;
    }
    current = next;
  }
}

std::vector<Step> stepsOf(const uint8_t *data, size_t size, quint16 port, quint16 otherPort) {
  static const int statuses[] = {302, 301, 303, 307, 308, 302, 302, 300, 200, 404, 302};
  static const char *const schemes[] = {"", "", "", "https:", "HTTPS:", "http:", "ftp:", "HtTpS:", "file:"};
  static const char *const segments[] = {"a", "..", ".", "b.run", "", "c-d_e~f", "%41", "x.y"};
  static const char *const tails[] = {"", "", "?", "?x=1", "?a/../b", "#f", "#../x", "?q#f"};
  const QByteArray local = "127.0.0.1:" + QByteArray::number(port);
  const QList<QByteArray> authorities = {"",
                                         "",
                                         "//" + local,
                                         "//u:p@" + local,
                                         "//",
                                         "//localhost:" + QByteArray::number(port),
                                         "//other.example",
                                         "//127.0.0.1",
                                         "//127.0.0.1:" + QByteArray::number(otherPort),
                                         "//127.0.0.1:"};
  std::vector<Step> steps;
  for (size_t at = 0; at + 5 <= size && steps.size() < 14; at += 5) {
    const uint8_t *b = data + at;
    const int status = statuses[b[0] % std::size(statuses)];
    QByteArray location = schemes[b[1] % std::size(schemes)];
    location += authorities[b[2] % authorities.size()];
    const int count = b[3] & 3;
    if (b[3] & 4) location += '/';
    for (int i = 0; i < count; ++i) {
      if (i > 0) location += '/';
      location += segments[(b[3] >> (3 + i)) & 7];
    }
    location += tails[b[4] % std::size(tails)];
    // 302 as the last status of the table: one without Location.
    steps.push_back({status, b[0] % std::size(statuses) == std::size(statuses) - 1 ? QByteArray() : location});
  }
  return steps;
}

// Percent-encodings of unreserved characters mean those characters; the host's case
// means nothing, nor do empty path segments.
QString normalized(QString request) {
  for (qsizetype i = request.indexOf(u'%'); i >= 0 && i + 2 < request.size(); i = request.indexOf(u'%', i + 1)) {
    bool ok = false;
    const int c = request.mid(i + 1, 2).toInt(&ok, 16);
    if (ok && (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) request.replace(i, 3, QChar(c));
  }
  const qsizetype colon = request.indexOf(u':');
  QString rest = request.mid(colon);
  // Qt's HTTP layer sends a path of empty segments ("//") as "/", after the downloader.
  while (rest.contains(QStringLiteral("//"))) rest.replace(QStringLiteral("//"), QStringLiteral("/"));
  return request.left(colon).toLower() + rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 200) return 0;
  Setup &s = setup();
  traffic.steps = stepsOf(data, size, traffic.serverPort, traffic.closedPort);
  traffic.answered = 0;
  traffic.asked.clear();
  const Expected expected = model(traffic.steps, traffic.serverPort);

  UpdateDownloader downloader;
  // After the downloader chose the system's proxies, so the chooser sees every request.
  QNetworkProxyFactory::setApplicationProxyFactory(new Chooser);
  check(downloader.setExtraCaCertificatesPem(readFuzzFixture("test-ca.pem")));
  downloader.setStallTimeoutMs(5000);
  bool finished = false;
  QObject::connect(&downloader, &UpdateDownloader::finished, [&] { finished = true; });
  const QString target = s.folder.filePath(QStringLiteral("download"));
  downloader.start(QUrl(QStringLiteral("https://127.0.0.1:%1/start").arg(traffic.serverPort)), target);
  QElapsedTimer waited;
  waited.start();
  while (!finished) {
    check(waited.elapsed() < 15000);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }

  QStringList asked;
  for (const QString &r : std::as_const(traffic.asked)) asked.append(normalized(r));
  const auto normalizedAll = [](const QStringList &list) {
    QStringList n;
    for (const QString &r : list) n.append(normalized(r));
    return n;
  };
  if (expected.requestsIfRefused && asked == normalizedAll(*expected.requestsIfRefused) &&
      downloader.result() == UpdateDownloader::Result::Failed &&
      downloader.errorText().startsWith(QStringLiteral("refused: redirect to "))) {
    check(!QFile::exists(target));
    return 0;
  }
  QStringList requests = normalizedAll(expected.requests);
  // A request to another port of this machine goes nowhere anyone listens.
  if (expected.ending == Ending::Elsewhere && !expected.reachable) requests.removeLast();
  if (asked != requests)
    std::fprintf(stderr, "asked:    %s\nexpected: %s\n(%s)\n", qPrintable(asked.join(u' ')),
                 qPrintable(requests.join(u' ')), qPrintable(downloader.errorText()));
  check(asked == requests);
  const QString error = downloader.errorText();
  const bool failed = downloader.result() == UpdateDownloader::Result::Failed;
  bool endedRight = false;
  switch (expected.ending) {
    case Ending::Done:
      endedRight = downloader.result() == UpdateDownloader::Result::Ok && QFile::exists(target);
      break;
    case Ending::Refused:
      endedRight = failed && error.startsWith(QStringLiteral("refused: redirect to "));
      break;
    case Ending::TooMany:
      endedRight = failed && error == QStringLiteral("refused: more than 10 redirects");
      break;
    case Ending::HttpError:
      endedRight = failed && error.startsWith(QStringLiteral("HTTP "));
      break;
    case Ending::Elsewhere:
      endedRight = failed && !error.startsWith(QStringLiteral("refused"));
      break;
  }
  if (!endedRight)
    std::fprintf(stderr, "expected ending %d after %s, got: %s\n", int(expected.ending),
                 qPrintable(requests.join(u' ')), qPrintable(error));
  check(endedRight);
  if (expected.ending != Ending::Done) check(!QFile::exists(target));
  return 0;
}
