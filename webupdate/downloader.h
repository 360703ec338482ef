#pragma once
// Downloads one address into one file for the web update, over HTTPS only.
//
// - The body is written to the target file as it arrives; it is never held whole.
// - Certificates are verified against the system's trust store (plus the extra CA
//   certificates a test or try-out build sets); TLS errors are never ignored.
// - A plain http address is refused before any connection, and so is a redirect to
//   anything but https.
// - When no byte arrives for the stall time-out (also while connecting), the
//   download ends as an error.
// - On any error or cancel the target file is removed.
// - The system's proxy settings are used.
// Signals arrive on the thread that owns the object (the user-interface thread).

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class UpdateDownloader : public QObject {
  Q_OBJECT

 public:
  enum class Result { None, Ok, Failed, Cancelled };

  static constexpr int kDefaultStallTimeoutMs = 30000;

  explicit UpdateDownloader(QObject *parent = nullptr);
  ~UpdateDownloader() override;

  // Trusted in addition to the system's certificates.
  void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
  // The same from PEM text; false when non-empty text holds no certificate.
  bool setExtraCaCertificatesPem(const QByteArray &pem);
  void setStallTimeoutMs(int ms);
  // Larger bodies end as an error (negative: no limit).
  void setMaxBytes(qint64 maxBytes);

  // Downloads url into targetPath (created, or truncated when it exists). Always
  // ends with finished(), also when the address is refused at once (then
  // finished() comes from the event loop, never from inside start()). A download
  // that still runs is abandoned without a signal.
  void start(const QUrl &url, const QString &targetPath);
  // Stops a running download: the target is removed, result() becomes Cancelled and
  // finished() is emitted before cancel() returns. Does nothing when idle.
  void cancel();

  bool isBusy() const { return busy_; }
  Result result() const { return result_; }
  QString errorText() const { return errorText_; }  // English, for the log and tests
  int httpStatus() const { return httpStatus_; }    // 0 when no answer came
  qint64 bytesReceived() const { return received_; }
  QUrl url() const { return url_; }
  QString targetPath() const { return target_.fileName(); }

 signals:
  // total is -1 while the size is unknown.
  void progress(qint64 received, qint64 total);
  void finished();

 private:
  void onReadyRead();
  void onFinished();
  void onRedirected(const QUrl &to);
  void onStalled();
  void complete(Result result, const QString &error);
  void dropReply();

  QNetworkAccessManager *nam_;
  QPointer<QNetworkReply> reply_;
  QFile target_;
  QTimer stallTimer_;
  QList<QSslCertificate> extraCa_;
  qint64 maxBytes_ = -1;
  bool busy_ = false;
  Result result_ = Result::None;
  QString errorText_;
  int httpStatus_ = 0;
  qint64 received_ = 0;
  QUrl url_;
  quint64 generation_ = 0;  // tells a stale queued refusal from the current download
};

// True only when the system positively reports that there is no network
// connection. Where it reports nothing or "unknown" (as in containers) the check
// goes ahead and a failing download tells the rest.
bool networkReportedDisconnected();
