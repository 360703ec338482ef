#include "downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

bool isHttps(const QUrl &url) {
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

bool isRedirectStatus(int status) { return QList<int>{301, 302, 303, 307, 308}.contains(status); }

QByteArray userAgent() {
#ifdef ZV_VERSION
  return QByteArrayLiteral("Zuvanto Configurator/" ZV_VERSION);
#else
  return QByteArrayLiteral("Zuvanto Configurator");
#endif
}

}  // namespace

UpdateDownloader::UpdateDownloader(QObject *parent) : QObject(parent), m_readBuffer(64 * 1024, Qt::Uninitialized) {
  // The system's proxies are chosen here, once, not with the network stack at the first
  // request: a choice made later would replace one the program made in between.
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
    dropReply();
    if (m_target.isOpen()) m_target.close();
    if (!m_target.fileName().isEmpty()) m_target.remove();
  }
}

void UpdateDownloader::setExtraCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCa = certificates; }

bool UpdateDownloader::setExtraCaCertificatesPem(const QByteArray &pem) {
  const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
  m_extraCa = certs;
  return !certs.isEmpty() || pem.trimmed().isEmpty();
}

void UpdateDownloader::setStallTimeoutMs(int ms) { m_stallTimer.setInterval(qMax(1, ms)); }

void UpdateDownloader::setMaxBytes(qint64 maxBytes) { m_maxBytes = maxBytes; }

void UpdateDownloader::start(const QUrl &url, const QString &targetPath) {
  if (m_busy) {
    dropReply();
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

  request(url);
}

void UpdateDownloader::cancel() {
  if (!m_busy) return;
  complete(Result::Cancelled, QStringLiteral("cancelled"));
}

void UpdateDownloader::request(const QUrl &url) {
  m_requestUrl = url;
  m_answerAccepted = false;
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
  request.setRawHeader("Cache-Control", "no-cache");
  // The body must arrive as the server stores it: its length is checked against
  // Content-Length, and the installer's digest against the signed one.
  request.setRawHeader("Accept-Encoding", "identity");
  // Redirects are followed here rather than by Qt: every new address is checked to
  // be https before anything is sent to it, and the count is ours, so a chain of
  // exactly kMaxRedirects arrives and one more ends with our own error text (Qt's
  // policies count down to their own TooManyRedirectsError with a text of their own).
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!m_extraCa.isEmpty()) ssl.addCaCertificates(m_extraCa);
  request.setSslConfiguration(ssl);

  m_reply = network()->get(request);
  // Bounded so that a slow disk cannot make the body pile up in memory: Qt's network
  // thread stops reading from the connection while this much waits unread.
  m_reply->setReadBufferSize(256 * 1024);
  connect(m_reply, &QNetworkReply::metaDataChanged, this, &UpdateDownloader::onMetaDataChanged);
  connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
  connect(m_reply, &QNetworkReply::finished, this, &UpdateDownloader::onReplyFinished);
  // Counts from the request, so connecting, the proxy and the TLS handshake fall under
  // the stall time-out too.
  m_stallTimer.start();
}

QNetworkAccessManager *UpdateDownloader::network() {
  // Made at the first request: the network stack and its proxy lookup cost the
  // program's start time, and most runs download nothing before the update check.
  if (!m_network) m_network = new QNetworkAccessManager(this);
  return m_network;
}

void UpdateDownloader::onMetaDataChanged() {
  if (!m_reply || !m_busy || m_answerAccepted) return;
  if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) acceptAnswer();
}

// Looks at the answer before any of its body is taken; false when the download ended
// or moved on to another address.
bool UpdateDownloader::acceptAnswer() {
  m_answerAccepted = true;
  m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (isRedirectStatus(m_httpStatus) && m_reply->hasRawHeader("Location")) return followRedirect();
  if (m_httpStatus < 200 || m_httpStatus >= 300) {
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    complete(Result::Failed, QStringLiteral("HTTP %1: Error transferring %2 - server replied: %3")
                                 .arg(m_httpStatus)
                                 .arg(m_requestUrl.toString(), reason));
    return false;
  }
  const qint64 declared = announcedLength();
  if (m_maxBytes >= 0 && declared > m_maxBytes) {
    complete(Result::Failed,
             QStringLiteral("refused: %1 bytes announced, at most %2 expected").arg(declared).arg(m_maxBytes));
    return false;
  }
  return true;
}

// Always false: the current reply is over, by a new request or by the end of the download.
bool UpdateDownloader::followRedirect() {
  const QUrl next = m_requestUrl.resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
  if (!isHttps(next)) {
    complete(Result::Failed,
             QStringLiteral("refused: redirect to %1, which is not an https address").arg(next.toDisplayString()));
    return false;
  }
  if (++m_redirects > kMaxRedirects) {
    complete(Result::Failed, QStringLiteral("refused: more than %1 redirects").arg(kMaxRedirects));
    return false;
  }
  dropReply();
  m_httpStatus = 0;
  request(next);
  return false;
}

void UpdateDownloader::onReadyRead() {
  if (!m_reply || !m_busy) return;
  if (!m_answerAccepted && !acceptAnswer()) return;
  const qint64 before = m_received;
  while (m_reply && m_busy) {
    const qint64 n = m_reply->read(m_readBuffer.data(), m_readBuffer.size());
    if (n <= 0) break;
    m_received += n;
    if (m_maxBytes >= 0 && m_received > m_maxBytes) {
      complete(Result::Failed, QStringLiteral("refused: more than %1 bytes").arg(m_maxBytes));
      return;
    }
    if (m_target.write(m_readBuffer.constData(), n) != n) {
      complete(Result::Failed, writeError());
      return;
    }
  }
  if (!m_busy || m_received == before || m_progressQueued) return;
  // The reply hands over a few kB per signal; one report for all that arrived in one
  // pass of the event loop keeps listeners (and the progress bar) from being flooded
  // at high speed.
  m_progressQueued = true;
  QMetaObject::invokeMethod(this, &UpdateDownloader::reportProgress, Qt::QueuedConnection);
}

void UpdateDownloader::reportProgress() {
  m_progressQueued = false;
  if (!m_busy) return;
  const qint64 declared = announcedLength();
  emit progress(m_received, declared > 0 ? declared : -1);
  // Restarted after the signal, so the stall time never counts from earlier than
  // what the listeners saw.
  if (m_busy) m_stallTimer.start();
}

void UpdateDownloader::onReplyFinished() {
  if (!m_reply || !m_busy) return;
  const bool answered = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  if (!m_answerAccepted && answered && !acceptAnswer()) return;
  if (!m_answerAccepted) {  // no answer at all: connection, proxy or TLS
    complete(Result::Failed, networkError());
    return;
  }
  onReadyRead();  // whatever is still buffered
  if (!m_busy) return;
  const qint64 declared = announcedLength();
  if (declared >= 0 && m_received != declared) {
    complete(Result::Failed, QStringLiteral("transfer ended after %1 of %2 bytes").arg(m_received).arg(declared));
    return;
  }
  if (m_reply->error() != QNetworkReply::NoError) {  // a body without a length broke off
    complete(Result::Failed, QStringLiteral("transfer ended after %1 bytes: %2").arg(m_received).arg(networkError()));
    return;
  }
  finishBody();
}

// Success is reported only once every byte went to the file and the file was closed
// without an error.
void UpdateDownloader::finishBody() {
  const bool flushed = m_target.flush();
  m_target.close();
  if (!flushed || m_target.error() != QFileDevice::NoError) {
    complete(Result::Failed, writeError());
    return;
  }
  const qint64 declared = announcedLength();
  emit progress(m_received, declared > 0 ? declared : -1);
  if (m_busy) complete(Result::Ok, QString());
}

void UpdateDownloader::onStalled() {
  if (!m_busy) return;
  complete(Result::Failed, QStringLiteral("no progress for %1 ms").arg(m_stallTimer.interval()));
}

qint64 UpdateDownloader::announcedLength() const {
  if (!m_reply) return -1;
  const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
  return length.isValid() ? length.toLongLong() : -1;
}

// Qt's own text; a failed TLS handshake always says so first, whichever TLS back end
// (OpenSSL, Schannel) told what went wrong.
QString UpdateDownloader::networkError() const {
  const QString why = m_reply->errorString();
  const QString handshake = QStringLiteral("SSL handshake failed");
  if (m_reply->error() == QNetworkReply::SslHandshakeFailedError && !why.startsWith(handshake))
    return handshake + QStringLiteral(": ") + why;
  return why;
}

QString UpdateDownloader::writeError() const {
  return QStringLiteral("cannot write %1: %2").arg(m_target.fileName(), m_target.errorString());
}

void UpdateDownloader::dropReply() {
  m_stallTimer.stop();
  if (m_reply) {
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }
}

void UpdateDownloader::complete(Result result, const QString &error) {
  dropReply();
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
  if (!info) return false;
  // Local: a network without a way beyond it (NetworkManager's "connected, local only"),
  // where the update server cannot be reached either.
  const auto reachability = info->reachability();
  return reachability == QNetworkInformation::Reachability::Disconnected ||
         reachability == QNetworkInformation::Reachability::Local;
}
