#pragma once
// Runs scripts/release-server (HTTPS on 127.0.0.1 with the test certificate) as a
// child process for the length of a test, and scripts/sign-release for fixtures.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

class ReleaseServer {
 public:
  ReleaseServer() = default;
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer &) = delete;
  ReleaseServer &operator=(const ReleaseServer &) = delete;

  // Serves folder with the given extra options; false (and error()) when the server
  // did not come up.
  bool start(const QString &folder, const QStringList &options = {});
  void stop();
  QUrl baseUrl() const { return m_baseUrl; }  // "https://127.0.0.1:PORT/"
  QString error() const { return m_error; }
  QByteArray log();  // what the server wrote to standard error so far

 private:
  QProcess m_process;
  QUrl m_baseUrl;
  QString m_error;
  QByteArray m_log;
};

// Paths in tests/fixtures/webupdate.
QString webupdateFixture(const QString &name);
// The test release key's raw 32 public bytes.
QByteArray testReleasePublicKey();
// The test CA certificate (PEM) that the release server's certificate chains to.
QByteArray testCaPem();

// Runs scripts/sign-release with args; false (and a warning with its error text)
// when it failed. output receives its standard output.
bool runSignRelease(const QStringList &args, QByteArray *output = nullptr);

// --- what the update tests share ------------------------------------------------------

// The installer of the test releases.
inline const QString kInstaller = QStringLiteral("Zuvanto-Setup_9.9.9.run");

// The update check's texts, as the user reads them.
inline const QString kQuestion = QStringLiteral("Update of \"Zuvanto Setup\" available. Start download?");
inline const QString kSuccess = QStringLiteral("Download with success.\nZuvanto Configurator will be closed now");
inline const QString kServerError = QStringLiteral("Exception on connecting to server");
inline const QString kNoConnection = QStringLiteral("No connection to internet");
inline const QString kDamaged =
    QStringLiteral("The downloaded update is damaged. It has been deleted and will not be started.");
inline const QString kNoInformation = QStringLiteral("No update information available");
inline const QString kNotNeeded = QStringLiteral("No update is needed");

// Bytes that do not compress, the same for the same seed: an installer's content.
QByteArray randomBytes(qsizetype size, quint32 seed);
// A port on 127.0.0.1 where nothing listens.
quint16 deadPort();
