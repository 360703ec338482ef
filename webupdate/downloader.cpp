#include "webupdate/downloader.h"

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

QByteArray userAgent() {
#ifdef ZV_VERSION
  return QByteArrayLiteral("Zuvanto Configurator/" ZV_VERSION);
#else
  return QByteArrayLiteral("Zuvanto Configurator");
#endif
}

}  // namespace

UpdateDownloader::UpdateDownloader(QObject *parent) : QObject(parent), m_nam(new QNetworkAccessManager(this)) {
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

  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
  request.setRawHeader("Cache-Control", "no-cache");
  // The body must arrive as the server stores it: its length is checked against
  // Content-Length, and the installer's digest against the signed one.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(10);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!m_extraCa.isEmpty()) ssl.addCaCertificates(m_extraCa);
  request.setSslConfiguration(ssl);

  m_reply = m_nam->get(request);
  // Buffering is bounded so a slow disk cannot make the body pile up in memory.
  m_reply->setReadBufferSize(256 * 1024);
  connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
  connect(m_reply, &QNetworkReply::finished, this, &UpdateDownloader::onFinished);
  connect(m_reply, &QNetworkReply::redirected, this, &UpdateDownloader::onRedirected);
  m_stallTimer.start();
}

void UpdateDownloader::cancel() {
  if (!m_busy) return;
  complete(Result::Cancelled, QStringLiteral("cancelled"));
}

void UpdateDownloader::onReadyRead() {
  if (!m_reply || !m_busy) return;
  const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 300) {
    // An error page or redirect body is no part of the file; drain it so the reply
    // can finish.
    while (m_reply->bytesAvailable() > 0 && !m_reply->read(64 * 1024).isEmpty()) {
    }
    return;
  }
  const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (m_maxBytes >= 0 && declared > m_maxBytes) {
    complete(Result::Failed, QStringLiteral("refused: %1 bytes announced, at most %2 expected")
                                 .arg(declared)
                                 .arg(m_maxBytes));
    return;
  }
  const qint64 before = m_received;
  while (m_reply && m_reply->bytesAvailable() > 0) {
    const QByteArray chunk = m_reply->read(64 * 1024);
    if (chunk.isEmpty()) break;
    m_received += chunk.size();
    if (m_maxBytes >= 0 && m_received > m_maxBytes) {
      complete(Result::Failed, QStringLiteral("refused: more than %1 bytes").arg(m_maxBytes));
      return;
    }
    if (m_target.write(chunk) != chunk.size()) {
      complete(Result::Failed, QStringLiteral("cannot write %1: %2").arg(m_target.fileName(), m_target.errorString()));
      return;
    }
  }
  if (m_received == before) return;
  // Reported per piece written (the reply's own progress signal is throttled and
  // may withhold the last piece before a stall).
  emit progress(m_received, declared > 0 ? declared : -1);
  // Restarted after the signal, so the stall time never counts from earlier than
  // what the listeners saw.
  if (m_busy) m_stallTimer.start();
}

void UpdateDownloader::onRedirected(const QUrl &to) {
  if (!m_reply || !m_busy) return;
  const QUrl next = m_reply->url().resolved(to);
  if (!isHttps(next)) {
    complete(Result::Failed, QStringLiteral("refused: redirect to %1, which is not an https address")
                                 .arg(next.toDisplayString()));
    return;
  }
  m_stallTimer.start();
  emit m_reply->redirectAllowed();
}

void UpdateDownloader::onFinished() {
  if (!m_reply || !m_busy) return;
  m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (m_reply->error() != QNetworkReply::NoError) {
    const QString why = m_httpStatus ? QStringLiteral("HTTP %1: %2").arg(m_httpStatus).arg(m_reply->errorString())
                                    : m_reply->errorString();
    complete(Result::Failed, why);
    return;
  }
  if (m_httpStatus < 200 || m_httpStatus >= 300) {
    complete(Result::Failed, QStringLiteral("unexpected HTTP status %1").arg(m_httpStatus));
    return;
  }
  onReadyRead();  // whatever is still buffered
  if (!m_busy) return;
  const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (declared > 0 && m_received != declared) {
    complete(Result::Failed, QStringLiteral("transfer ended after %1 of %2 bytes").arg(m_received).arg(declared));
    return;
  }
  if (!m_target.flush()) {
    complete(Result::Failed, QStringLiteral("cannot write %1: %2").arg(m_target.fileName(), m_target.errorString()));
    return;
  }
  complete(Result::Ok, QString());
}

void UpdateDownloader::onStalled() {
  if (!m_busy) return;
  complete(Result::Failed,
           QStringLiteral("no progress for %1 ms").arg(m_stallTimer.interval()));
}

void UpdateDownloader::dropReply() {
  m_stallTimer.stop();
  if (m_reply) {
    QNetworkReply *r = m_reply;
    m_reply = nullptr;
    disconnect(r, nullptr, this, nullptr);
    r->abort();
    r->deleteLater();
  }
}

void UpdateDownloader::complete(Result result, const QString &error) {
  if (m_reply && !m_httpStatus) m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
  return info && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}
