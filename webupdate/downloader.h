#pragma once
// Downloads one address into one file for the web update, over HTTPS only.
//
// - The body is written to the target file as it arrives; it is never held whole.
// - Certificates are verified against the system's trust store (plus the extra CA
//   certificates a test or try-out build sets); TLS errors are never ignored.
// - A plain http address is refused before any connection, and so is a redirect to
//   anything but https; at most kMaxRedirects redirects are followed.
// - When no byte arrives for the stall time-out (also while connecting and during the
//   TLS handshake), the download ends as an error.
// - A body larger than the size limit ends as an error, whether its length announces
//   it or its bytes show it; a body shorter than its announced length is an error too.
// - On any error or cancel the target file is removed.
// - The system's proxy settings are used (a proxy must tunnel: HTTP CONNECT or SOCKS).
// - Requests go through Qt's network stack (QNetworkAccessManager); the body is taken
//   from the reply as it arrives, its buffer bounded, and written to the file at once.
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
  static constexpr int kMaxRedirects = 10;

  explicit UpdateDownloader(QObject *parent = nullptr);
  ~UpdateDownloader() override;

  // Trusted in addition to the system's certificates.
  void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
  // The same from PEM text; false when non-empty text holds no certificate.
  bool setExtraCaCertificatesPem(const QByteArray &pem);
  void setStallTimeoutMs(int ms);
  // Larger bodies end as an error, announced or arriving (negative: no limit).
  void setMaxBytes(qint64 maxBytes);

  // Downloads url into targetPath (created, or truncated when it exists). Always
  // ends with finished(), also when the address is refused at once (then
  // finished() comes from the event loop, never from inside start()). A download
  // that still runs is abandoned without a signal.
  void start(const QUrl &url, const QString &targetPath);
  // Stops a running download: the target is removed, result() becomes Cancelled and
  // finished() is emitted before cancel() returns. Does nothing when idle.
  void cancel();

  bool isBusy() const { return m_busy; }
  Result result() const { return m_result; }
  QString errorText() const { return m_errorText; }  // English, for the log and tests
  int httpStatus() const { return m_httpStatus; }    // 0 when no answer came
  qint64 bytesReceived() const { return m_received; }
  QUrl url() const { return m_url; }
  QString targetPath() const { return m_target.fileName(); }

 signals:
  // total is -1 while the size is unknown.
  void progress(qint64 received, qint64 total);
  void finished();

 private:
  void request(const QUrl &url);
  void onMetaDataChanged();
  void onReadyRead();
  void reportProgress();
  void onReplyFinished();
  bool followRedirect();
  bool acceptAnswer();
  void finishBody();
  void onStalled();
  QNetworkAccessManager *network();
  void complete(Result result, const QString &error);
  void dropReply();
  qint64 announcedLength() const;
  QString networkError() const;
  QString writeError() const;

  QNetworkAccessManager *m_network = nullptr;
  QPointer<QNetworkReply> m_reply;
  QUrl m_requestUrl;  // the address asked at the moment, after redirects
  int m_redirects = 0;
  bool m_answerAccepted = false;  // the current reply's status and length were checked
  bool m_progressQueued = false;
  QByteArray m_readBuffer;
  QFile m_target;
  QTimer m_stallTimer;
  QList<QSslCertificate> m_extraCa;
  qint64 m_maxBytes = -1;
  bool m_busy = false;
  Result m_result = Result::None;
  QString m_errorText;
  int m_httpStatus = 0;
  qint64 m_received = 0;
  QUrl m_url;
  quint64 m_generation = 0;  // tells a stale queued refusal from the current download
};

// True only when the system positively reports that there is no network connection,
// or one to the local network only. Where it reports nothing or "unknown" (as in
// containers) the check goes ahead and a failing download tells the rest.
bool networkReportedDisconnected();
