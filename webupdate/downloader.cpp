#include "webupdate/downloader.h"

#include <QNetworkInformation>
#include <QNetworkProxy>
#include <QSslConfiguration>

namespace {

bool isHttps(const QUrl &url) {
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

QByteArray userAgent() {
#ifdef ZV_VERSION
  return QByteArrayLiteral("Zuvanto Configurator/" ZV_VERSION);
#else
  return QByteArrayLiteral("Zuvanto Configurator");
#endif
}

// The path and query as the request line carries them: percent-encoded, so no
// character of the address can break the request apart.
QByteArray requestTarget(const QUrl &url) {
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (!target.startsWith('/')) target.prepend('/');
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return target;
}

QByteArray hostField(const QUrl &url) {
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  if (url.port(443) != 443) host += ':' + QByteArray::number(url.port());
  return host;
}

// The system's proxy for the address, if it can carry a TLS connection.
QNetworkProxy tunnelingProxyFor(const QUrl &url) {
  for (const QNetworkProxy &proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability))
      return proxy;
  }
  return QNetworkProxy(QNetworkProxy::NoProxy);
}

}  // namespace

UpdateDownloader::UpdateDownloader(QObject *parent) : QObject(parent), m_readBuffer(64 * 1024, Qt::Uninitialized) {
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  m_stallTimer.setSingleShot(true);
  // A coarse timer may fire a little early; the stall limit is a promise not to give up sooner.
  m_stallTimer.setTimerType(Qt::PreciseTimer);
  m_stallTimer.setInterval(kDefaultStallTimeoutMs);
  connect(&m_stallTimer, &QTimer::timeout, this, &UpdateDownloader::onStalled);
}

UpdateDownloader::~UpdateDownloader() {
  // Destroyed mid-download: leave no partial file behind, raise no signal.
  if (m_busy) {
    dropConnection();
    if (m_target.isOpen()) m_target.close();
    if (!m_target.fileName().isEmpty()) m_target.remove();
  }
}

void UpdateDownloader::setExtraCaCertificates(const QList<QSslCertificate> &certificates) {
  m_extraCa = certificates;
}

bool UpdateDownloader::setExtraCaCertificatesPem(const QByteArray &pem) {
  const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
  m_extraCa = certs;
  return !certs.isEmpty() || pem.trimmed().isEmpty();
}

void UpdateDownloader::setStallTimeoutMs(int ms) { m_stallTimer.setInterval(qMax(1, ms)); }

void UpdateDownloader::setMaxBytes(qint64 maxBytes) { m_maxBytes = maxBytes; }

void UpdateDownloader::start(const QUrl &url, const QString &targetPath) {
  if (m_busy) {
    dropConnection();
    if (m_target.isOpen()) m_target.close();
    m_target.remove();
  }
  ++m_generation;
  m_busy = true;
  m_result = Result::None;
  m_errorText.clear();
  m_httpStatus = 0;
  m_received = 0;
  m_redirects = 0;
  m_url = url;
  m_target.setFileName(targetPath);

  // Refusals are reported from the event loop like every other ending, so callers
  // see one way of finishing.
  auto refuse = [this](const QString &why) {
    const quint64 g = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, g, why] {
          if (g == m_generation && m_busy) complete(Result::Failed, why);
        },
        Qt::QueuedConnection);
  };
  if (!isHttps(url)) {
    refuse(QStringLiteral("refused: %1 is not an https address").arg(url.toDisplayString()));
    return;
  }
  if (!m_target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    refuse(QStringLiteral("cannot write %1: %2").arg(targetPath, m_target.errorString()));
    return;
  }

  connectTo(url);
}

void UpdateDownloader::cancel() {
  if (!m_busy) return;
  complete(Result::Cancelled, QStringLiteral("cancelled"));
}

void UpdateDownloader::connectTo(const QUrl &url) {
  m_requestUrl = url;
  m_response = HttpResponseReader();
  m_socket = new QSslSocket(this);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!m_extraCa.isEmpty()) ssl.addCaCertificates(m_extraCa);
  m_socket->setSslConfiguration(ssl);
  m_socket->setProxy(tunnelingProxyFor(url));
  // Bounded so that a slow disk cannot make the body pile up in memory.
  m_socket->setReadBufferSize(256 * 1024);
  connect(m_socket, &QSslSocket::encrypted, this, &UpdateDownloader::sendRequest);
  connect(m_socket, &QSslSocket::readyRead, this, &UpdateDownloader::onReadyRead);
  connect(m_socket, &QSslSocket::disconnected, this, &UpdateDownloader::onConnectionEnded);
  connect(m_socket, &QSslSocket::errorOccurred, this, &UpdateDownloader::onSocketError);
  m_stallTimer.start();
  m_socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
}

void UpdateDownloader::sendRequest() {
  if (!m_socket) return;
  m_socket->write("GET " + requestTarget(m_requestUrl) + " HTTP/1.1\r\nHost: " + hostField(m_requestUrl) +
                  "\r\nUser-Agent: " + userAgent() +
                  "\r\nAccept: */*\r\n"
                  // The body must arrive as the server stores it: its length is checked
                  // against Content-Length, and the installer's digest against the signed one.
                  "Accept-Encoding: identity\r\n"
                  "Cache-Control: no-cache\r\n"
                  "Connection: close\r\n\r\n");
}

void UpdateDownloader::onReadyRead() {
  const qint64 before = m_received;
  while (m_socket && m_busy) {
    const qint64 n = m_socket->read(m_readBuffer.data(), m_readBuffer.size());
    if (n <= 0) break;
    takeIn(QByteArrayView(m_readBuffer.constData(), n));
  }
  if (!m_busy || m_received == before || m_progressQueued) return;
  // The socket hands over a few kB per signal; one report for all that arrived in
  // one pass of the event loop keeps listeners (and the progress bar) from being
  // flooded at high speed.
  m_progressQueued = true;
  QMetaObject::invokeMethod(this, &UpdateDownloader::reportProgress, Qt::QueuedConnection);
}

void UpdateDownloader::reportProgress() {
  m_progressQueued = false;
  if (!m_busy) return;
  const qint64 declared = m_response.contentLength();
  emit progress(m_received, declared > 0 ? declared : -1);
  // Restarted after the signal, so the stall time never counts from earlier than
  // what the listeners saw.
  if (m_busy) m_stallTimer.start();
}

void UpdateDownloader::takeIn(QByteArrayView bytes) {
  const auto sink = [this](QByteArrayView piece) { return writeBody(piece); };
  while (m_busy && m_socket) {
    const bool hadHead = m_response.headRead();
    bytes = bytes.sliced(m_response.read(bytes, sink));
    if (!m_busy) return;
    if (m_response.state() == HttpResponseReader::State::Failed) {
      complete(Result::Failed, m_response.errorText());
      return;
    }
    if (!hadHead && m_response.headRead() && !acceptHead()) return;
    if (m_response.state() == HttpResponseReader::State::Done) {
      finishBody();
      return;
    }
    if (bytes.isEmpty()) return;
  }
}

// Looks at the answer before any of its body is taken; false when the download ended
// or moved on to another address.
bool UpdateDownloader::acceptHead() {
  m_httpStatus = m_response.status();
  const bool redirect = QList<int>{301, 302, 303, 307, 308}.contains(m_httpStatus) &&
                        !m_response.header("location").isEmpty();
  if (redirect) {
    followRedirect();
    return false;
  }
  if (m_httpStatus < 200 || m_httpStatus >= 300) {
    complete(Result::Failed, QStringLiteral("HTTP %1: Error transferring %2 - server replied: %3")
                                 .arg(m_httpStatus)
                                 .arg(m_requestUrl.toString(), QString::fromLatin1(m_response.reason())));
    return false;
  }
  const qint64 declared = m_response.contentLength();
  if (m_maxBytes >= 0 && declared > m_maxBytes) {
    complete(Result::Failed, QStringLiteral("refused: %1 bytes announced, at most %2 expected")
                                 .arg(declared)
                                 .arg(m_maxBytes));
    return false;
  }
  return true;
}

void UpdateDownloader::followRedirect() {
  const QUrl next = m_requestUrl.resolved(QUrl::fromEncoded(m_response.header("location")));
  if (!isHttps(next)) {
    complete(Result::Failed, QStringLiteral("refused: redirect to %1, which is not an https address")
                                 .arg(next.toDisplayString()));
    return;
  }
  if (++m_redirects > kMaxRedirects) {
    complete(Result::Failed, QStringLiteral("refused: more than %1 redirects").arg(kMaxRedirects));
    return;
  }
  dropConnection();
  m_httpStatus = 0;
  connectTo(next);
}

bool UpdateDownloader::writeBody(QByteArrayView piece) {
  m_received += piece.size();
  if (m_maxBytes >= 0 && m_received > m_maxBytes) {
    complete(Result::Failed, QStringLiteral("refused: more than %1 bytes").arg(m_maxBytes));
    return false;
  }
  if (m_target.write(piece.constData(), piece.size()) != piece.size()) {
    complete(Result::Failed, QStringLiteral("cannot write %1: %2").arg(m_target.fileName(), m_target.errorString()));
    return false;
  }
  return true;
}

void UpdateDownloader::finishBody() {
  if (!m_target.flush()) {
    complete(Result::Failed, QStringLiteral("cannot write %1: %2").arg(m_target.fileName(), m_target.errorString()));
    return;
  }
  const qint64 declared = m_response.contentLength();
  emit progress(m_received, declared > 0 ? declared : -1);
  if (m_busy) complete(Result::Ok, QString());
}

// The server closed the connection (or it broke): what it sent until then may still
// complete a body that runs to the end.
void UpdateDownloader::onConnectionEnded() {
  if (!m_socket || !m_busy) return;
  onReadyRead();
  if (!m_busy) return;
  m_response.readEnd();
  if (m_response.state() == HttpResponseReader::State::Done)
    finishBody();
  else
    complete(Result::Failed, m_response.errorText());
}

void UpdateDownloader::onSocketError(QAbstractSocket::SocketError error) {
  if (!m_socket || !m_busy) return;
  if (error == QAbstractSocket::RemoteHostClosedError && m_socket->isEncrypted()) {
    onConnectionEnded();
    return;
  }
  const QString why = m_socket->errorString();
  complete(Result::Failed, error == QAbstractSocket::SslHandshakeFailedError
                               ? QStringLiteral("SSL handshake failed: %1").arg(why)
                               : why);
}

void UpdateDownloader::onStalled() {
  if (!m_busy) return;
  complete(Result::Failed,
           QStringLiteral("no progress for %1 ms").arg(m_stallTimer.interval()));
}

void UpdateDownloader::dropConnection() {
  m_stallTimer.stop();
  if (m_socket) {
    QSslSocket *socket = m_socket;
    m_socket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
  }
}

void UpdateDownloader::complete(Result result, const QString &error) {
  dropConnection();
  if (m_target.isOpen()) m_target.close();
  if (result != Result::Ok && !m_target.fileName().isEmpty()) m_target.remove();
  m_result = result;
  m_errorText = error;
  m_busy = false;
  emit finished();
}

bool networkReportedDisconnected() {
  if (!QNetworkInformation::instance() &&
      !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
    return false;
  const QNetworkInformation *info = QNetworkInformation::instance();
  return info && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}
