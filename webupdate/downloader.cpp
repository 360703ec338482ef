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

UpdateDownloader::UpdateDownloader(QObject *parent) : QObject(parent), nam_(new QNetworkAccessManager(this)) {
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  stallTimer_.setSingleShot(true);
  // A coarse timer may fire a little early; the stall limit is a promise not to give up sooner.
  stallTimer_.setTimerType(Qt::PreciseTimer);
  stallTimer_.setInterval(kDefaultStallTimeoutMs);
  connect(&stallTimer_, &QTimer::timeout, this, &UpdateDownloader::onStalled);
}

UpdateDownloader::~UpdateDownloader() {
  // Destroyed mid-download: leave no partial file behind, raise no signal.
  if (busy_) {
    dropReply();
    if (target_.isOpen()) target_.close();
    if (!target_.fileName().isEmpty()) target_.remove();
  }
}

void UpdateDownloader::setExtraCaCertificates(const QList<QSslCertificate> &certificates) {
  extraCa_ = certificates;
}

bool UpdateDownloader::setExtraCaCertificatesPem(const QByteArray &pem) {
  const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
  extraCa_ = certs;
  return !certs.isEmpty() || pem.trimmed().isEmpty();
}

void UpdateDownloader::setStallTimeoutMs(int ms) { stallTimer_.setInterval(qMax(1, ms)); }

void UpdateDownloader::setMaxBytes(qint64 maxBytes) { maxBytes_ = maxBytes; }

void UpdateDownloader::start(const QUrl &url, const QString &targetPath) {
  if (busy_) {
    dropReply();
    if (target_.isOpen()) target_.close();
    target_.remove();
  }
  ++generation_;
  busy_ = true;
  result_ = Result::None;
  errorText_.clear();
  httpStatus_ = 0;
  received_ = 0;
  url_ = url;
  target_.setFileName(targetPath);

  // Refusals are reported from the event loop like every other ending, so callers
  // see one way of finishing.
  auto refuse = [this](const QString &why) {
    const quint64 g = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, g, why] {
          if (g == generation_ && busy_) complete(Result::Failed, why);
        },
        Qt::QueuedConnection);
  };
  if (!isHttps(url)) {
    refuse(QStringLiteral("refused: %1 is not an https address").arg(url.toDisplayString()));
    return;
  }
  if (!target_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    refuse(QStringLiteral("cannot write %1: %2").arg(targetPath, target_.errorString()));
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
  if (!extraCa_.isEmpty()) ssl.addCaCertificates(extraCa_);
  request.setSslConfiguration(ssl);

  reply_ = nam_->get(request);
  // Buffering is bounded so a slow disk cannot make the body pile up in memory.
  reply_->setReadBufferSize(256 * 1024);
  connect(reply_, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &UpdateDownloader::onFinished);
  connect(reply_, &QNetworkReply::redirected, this, &UpdateDownloader::onRedirected);
  stallTimer_.start();
}

void UpdateDownloader::cancel() {
  if (!busy_) return;
  complete(Result::Cancelled, QStringLiteral("cancelled"));
}

void UpdateDownloader::onReadyRead() {
  if (!reply_ || !busy_) return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 300) {
    // An error page or redirect body is no part of the file; drain it so the reply
    // can finish.
    while (reply_->bytesAvailable() > 0 && !reply_->read(64 * 1024).isEmpty()) {
    }
    return;
  }
  const qint64 declared = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (maxBytes_ >= 0 && declared > maxBytes_) {
    complete(Result::Failed, QStringLiteral("refused: %1 bytes announced, at most %2 expected")
                                 .arg(declared)
                                 .arg(maxBytes_));
    return;
  }
  const qint64 before = received_;
  while (reply_ && reply_->bytesAvailable() > 0) {
    const QByteArray chunk = reply_->read(64 * 1024);
    if (chunk.isEmpty()) break;
    received_ += chunk.size();
    if (maxBytes_ >= 0 && received_ > maxBytes_) {
      complete(Result::Failed, QStringLiteral("refused: more than %1 bytes").arg(maxBytes_));
      return;
    }
    if (target_.write(chunk) != chunk.size()) {
      complete(Result::Failed, QStringLiteral("cannot write %1: %2").arg(target_.fileName(), target_.errorString()));
      return;
    }
  }
  if (received_ == before) return;
  // Reported per piece written (the reply's own progress signal is throttled and
  // may withhold the last piece before a stall).
  emit progress(received_, declared > 0 ? declared : -1);
  // Restarted after the signal, so the stall time never counts from earlier than
  // what the listeners saw.
  if (busy_) stallTimer_.start();
}

void UpdateDownloader::onRedirected(const QUrl &to) {
  if (!reply_ || !busy_) return;
  const QUrl next = reply_->url().resolved(to);
  if (!isHttps(next)) {
    complete(Result::Failed, QStringLiteral("refused: redirect to %1, which is not an https address")
                                 .arg(next.toDisplayString()));
    return;
  }
  stallTimer_.start();
  emit reply_->redirectAllowed();
}

void UpdateDownloader::onFinished() {
  if (!reply_ || !busy_) return;
  httpStatus_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply_->error() != QNetworkReply::NoError) {
    const QString why = httpStatus_ ? QStringLiteral("HTTP %1: %2").arg(httpStatus_).arg(reply_->errorString())
                                    : reply_->errorString();
    complete(Result::Failed, why);
    return;
  }
  if (httpStatus_ < 200 || httpStatus_ >= 300) {
    complete(Result::Failed, QStringLiteral("unexpected HTTP status %1").arg(httpStatus_));
    return;
  }
  onReadyRead();  // whatever is still buffered
  if (!busy_) return;
  const qint64 declared = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (declared > 0 && received_ != declared) {
    complete(Result::Failed, QStringLiteral("transfer ended after %1 of %2 bytes").arg(received_).arg(declared));
    return;
  }
  if (!target_.flush()) {
    complete(Result::Failed, QStringLiteral("cannot write %1: %2").arg(target_.fileName(), target_.errorString()));
    return;
  }
  complete(Result::Ok, QString());
}

void UpdateDownloader::onStalled() {
  if (!busy_) return;
  complete(Result::Failed,
           QStringLiteral("no progress for %1 ms").arg(stallTimer_.interval()));
}

void UpdateDownloader::dropReply() {
  stallTimer_.stop();
  if (reply_) {
    QNetworkReply *r = reply_;
    reply_ = nullptr;
    disconnect(r, nullptr, this, nullptr);
    r->abort();
    r->deleteLater();
  }
}

void UpdateDownloader::complete(Result result, const QString &error) {
  if (reply_ && !httpStatus_) httpStatus_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  dropReply();
  if (target_.isOpen()) target_.close();
  if (result != Result::Ok && !target_.fileName().isEmpty()) target_.remove();
  result_ = result;
  errorText_ = error;
  busy_ = false;
  emit finished();
}

bool networkReportedDisconnected() {
  if (!QNetworkInformation::instance() &&
      !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
    return false;
  const QNetworkInformation *info = QNetworkInformation::instance();
  return info && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}
