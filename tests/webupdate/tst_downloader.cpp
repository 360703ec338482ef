// Downloads against a real HTTPS server on 127.0.0.1 (scripts/release-server with the
// test certificate), the verification and start of the installer, and addresses.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "testsupport.h"
#include "releaseserver.h"
#include "downloader.h"
#include "installer.h"
#include "updatesettings.h"
#include "versionfile.h"

namespace {

// Only so that a hang fails instead of blocking. Every wait here gives up at this
// bound (no QTRY_*, which waits twice as long again before it fails), so even a case
// with three waits that hang ends well within Qt Test's five minutes per case.
constexpr int kHangBoundMs = 60000;

bool runToEnd(UpdateDownloader &d, const QUrl &url, const QString &target) {
  QSignalSpy done(&d, &UpdateDownloader::finished);
  d.start(url, target);
  if (!done.wait(kHangBoundMs)) return false;
  return done.count() == 1 && !d.isBusy();
}

bool waitUntil(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, kHangBoundMs); }

const char *resultName(UpdateDownloader::Result r) {
  switch (r) {
    case UpdateDownloader::Result::None:
      return "none";
    case UpdateDownloader::Result::Ok:
      return "ok";
    case UpdateDownloader::Result::Failed:
      return "failed";
    case UpdateDownloader::Result::Cancelled:
      return "cancelled";
  }
  return "?";
}

// An HTTP proxy that only tunnels (CONNECT), as company networks have. Every tunnel
// leads to 127.0.0.1 whatever host was asked for (the system never proxies loopback
// addresses, so the tests ask for a name of the test certificate that no resolver
// knows); it notes the request line of each.
class TunnelProxy : public QObject {
 public:
  TunnelProxy() {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *client = m_server.nextPendingConnection()) openTunnel(client);
    });
  }
  quint16 port() const { return m_server.serverPort(); }
  QList<QByteArray> requests;

 private:
  void openTunnel(QTcpSocket *client) {
    const auto head = std::make_shared<QByteArray>();  // lives as long as the connection
    connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
      if (QTcpSocket *upstream = client->findChild<QTcpSocket *>()) {
        upstream->write(client->readAll());
        return;
      }
      *head += client->readAll();
      const qsizetype end = head->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray line = head->left(head->indexOf("\r\n"));
      requests.append(line);
      const QList<QByteArray> words = line.split(' ');
      const QByteArray authority = words.value(1);
      auto *upstream = new QTcpSocket(client);
      const QByteArray early = head->mid(end + 4);
      connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        upstream->write(early);
      });
      connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
      connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
      connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
      if (words.value(0) == "CONNECT")
        upstream->connectToHost(QHostAddress::LocalHost, authority.mid(authority.lastIndexOf(':') + 1).toUShort());
      else
        client->disconnectFromHost();
    });
  }

  QTcpServer m_server;
};

}  // namespace

class TestDownloader : public QObject {
  Q_OBJECT

  QTemporaryDir m_served;  // the server's download folder
  QTemporaryDir m_work;    // where the program writes
  QByteArray m_installer;
  QString m_marker;

  QString target(const QString &name) { return m_work.filePath(name); }

  // A downloader that trusts the test CA, as the test build does.
  static void trustTestCa(UpdateDownloader &d) { QVERIFY(d.setExtraCaCertificatesPem(testCaPem())); }

  void expectFailure(UpdateDownloader &d, const QString &path, const QString &error) {
    QVERIFY2(d.result() == UpdateDownloader::Result::Failed, resultName(d.result()));
    QCOMPARE(d.errorText(), error);
    QVERIFY2(!QFileInfo::exists(path), "a failed download leaves no file");
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_served.isValid());
    QVERIFY(m_work.isValid());
    // A real installer: a shell script that leaves a mark, followed by a few MB of
    // data so the transfer takes many pieces.
    m_marker = m_work.filePath(QStringLiteral("installer-ran"));
    m_installer = "#!/bin/sh\necho started > '" + m_marker.toUtf8() + "'\nexit 0\n";
    QByteArray payload(3 * 1024 * 1024, '\0');
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i + 4 <= payload.size(); i += 4) {
      const quint32 v = rng.generate();
      memcpy(payload.data() + i, &v, 4);
    }
    m_installer += payload;
    QVERIFY(writeFile(m_served.filePath(kInstaller), m_installer));
  }

  void init() {
    // Each case starts from the intact installer.
    QVERIFY(writeFile(m_served.filePath(kInstaller), m_installer));
  }

  // The whole happy path: version file, installer with progress, verification,
  // permissions, start.
  void downloadsVerifiesAndStartsInstaller() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--installer"), kInstaller, QStringLiteral("--quiet")}),
             qPrintable(server.error()));

    UpdateDownloader d;
    trustTestCa(d);
    d.setMaxBytes(kMaxVersionFileBytes);
    const QString verPath = createVersionTempFile();
    QVERIFY(!verPath.isEmpty());
    QVERIFY(QFileInfo(verPath).fileName().startsWith(QLatin1String("Zuvanto.ver")));
    QVERIFY(runToEnd(d, versionFileUrl(server.baseUrl()), verPath));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QCOMPARE(d.httpStatus(), 200);
    const ServerVersionFile ver = readServerVersionFileAt(verPath, testReleasePublicKey());
    QVERIFY2(ver.status == VersionFileStatus::Usable, versionFileStatusName(ver.status));
    QCOMPARE(ver.info.filename, kInstaller);
    QFile::remove(verPath);

    const QString path = createInstallerTempFile(ver.info.filename);
    QVERIFY(path.endsWith(QLatin1String(".run")));
    QVERIFY(path.startsWith(QDir::tempPath()));
    d.setMaxBytes(-1);
    QList<QPair<qint64, qint64>> steps;
    connect(&d, &UpdateDownloader::progress, this, [&](qint64 r, qint64 t) { steps.append({r, t}); });
    QVERIFY(runToEnd(d, installerUrl(server.baseUrl(), ver.info.filename), path));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QCOMPARE(d.bytesReceived(), qint64(m_installer.size()));
    QVERIFY(readFile(path) == m_installer);

    QVERIFY(!steps.isEmpty());
    for (int i = 1; i < steps.size(); ++i) QVERIFY(steps[i].first >= steps[i - 1].first);
    QCOMPARE(steps.last().first, qint64(m_installer.size()));
    QCOMPARE(steps.last().second, qint64(m_installer.size()));

    // Not executable by anyone until verified; afterwards by the user alone.
    QVERIFY(!(QFile::permissions(path) & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));
    QCOMPARE(verifyInstaller(path, ver.info.size, ver.info.sha256), InstallerCheck::Ok);
    const QFile::Permissions p = QFile::permissions(path);
    QVERIFY(p & QFile::ExeOwner);
    QVERIFY(!(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                   QFile::ExeOther)));

    QVERIFY(startInstallerProgram(path));
    QVERIFY2(waitUntil([this] { return QFileInfo::exists(m_marker); }), "the installer did not start");
    QFile::remove(path);
  }

  void damagedInstallerIsDeleted_data() {
    QTest::addColumn<int>("change");  // 0: a byte changed, 1: cut short, 2: a byte added
    QTest::addColumn<InstallerCheck>("expected");
    QTest::newRow("one byte changed") << 0 << InstallerCheck::WrongDigest;
    QTest::newRow("cut short") << 1 << InstallerCheck::Short;
    QTest::newRow("one byte more") << 2 << InstallerCheck::WrongSize;
  }

  void damagedInstallerIsDeleted() {
    QFETCH(int, change);
    QFETCH(InstallerCheck, expected);
    ReleaseServer server;
    // The version file is signed for the intact installer when the server starts ...
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--installer"), kInstaller, QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    // ... and the file on the server is changed afterwards.
    QByteArray bad = m_installer;
    if (change == 0) bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 0x01);
    if (change == 1) bad.chop(1000);
    if (change == 2) bad.append('x');
    QVERIFY(writeFile(m_served.filePath(kInstaller), bad));

    UpdateDownloader d;
    trustTestCa(d);
    const QString verPath = target(QStringLiteral("Zuvanto.ver"));
    QVERIFY(runToEnd(d, versionFileUrl(server.baseUrl()), verPath));
    const ServerVersionFile ver = readServerVersionFileAt(verPath, testReleasePublicKey());
    QVERIFY(ver.status == VersionFileStatus::Usable);
    const QString path = createInstallerTempFile(ver.info.filename);
    QVERIFY(runToEnd(d, installerUrl(server.baseUrl(), ver.info.filename), path));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QVERIFY(!(QFile::permissions(path) & QFile::ExeOwner));
    const InstallerCheck got = verifyInstaller(path, ver.info.size, ver.info.sha256);
    QVERIFY2(got == expected, installerCheckName(got));
    QVERIFY(!QFileInfo::exists(path));
  }

  void missingInstallerIsReported() {
    QCOMPARE(verifyInstaller(target(QStringLiteral("never-downloaded.run")), 1, QByteArray(32, 'a')),
             InstallerCheck::Missing);
  }

  void badSignatureFromServerIsNotBelieved() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--installer"), kInstaller, QStringLiteral("--quiet"),
                                            QStringLiteral("--bad-signature")}),
             qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    const QString verPath = target(QStringLiteral("bad.ver"));
    QVERIFY(runToEnd(d, versionFileUrl(server.baseUrl()), verPath));
    QVERIFY(d.result() == UpdateDownloader::Result::Ok);
    QVERIFY(readServerVersionFileAt(verPath, testReleasePublicKey()).status == VersionFileStatus::BadSignature);
  }

  void httpsRedirectIsFollowed() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--redirect"), QStringLiteral("/old.run=/") + kInstaller,
                                            QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("redirected.run"));
    QVERIFY(runToEnd(d, server.baseUrl().resolved(QUrl(QStringLiteral("old.run"))), path));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QVERIFY(readFile(path) == m_installer);
  }

  // A chain of redirects (hop1 -> hop2 -> ... -> the installer) is followed up to ten
  // redirects; the eleventh ends the download, as a loop does.
  void redirectChain_data() {
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QString>("error");  // empty: the installer arrives whole
    QTest::addColumn<int>("status");     // the last answer's HTTP status
    QTest::newRow("one") << 1 << QString() << 200;
    QTest::newRow("ten, the most followed") << 10 << QString() << 200;
    QTest::newRow("eleven") << 11 << QStringLiteral("refused: more than 10 redirects") << 302;
  }

  void redirectChain() {
    QFETCH(int, redirects);
    QFETCH(QString, error);
    QFETCH(int, status);
    QStringList options{QStringLiteral("--quiet")};
    for (int hop = 1; hop <= redirects; ++hop) {
      const QString next = hop < redirects ? QStringLiteral("/hop%1.run").arg(hop + 1) : QLatin1Char('/') + kInstaller;
      options << QStringLiteral("--redirect") << QStringLiteral("/hop%1.run=%2").arg(hop).arg(next);
    }
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), options), qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("chain.run"));
    QVERIFY(runToEnd(d, server.baseUrl().resolved(QUrl(QStringLiteral("hop1.run"))), path));
    if (error.isEmpty()) {
      QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
      QVERIFY(readFile(path) == m_installer);
      QFile::remove(path);
    } else {
      expectFailure(d, path, error);
    }
    QCOMPARE(d.httpStatus(), status);
  }

  // An empty body (Content-Length: 0) never signals readyRead: the file is still made, empty.
  void emptyFileArrivesEmpty() {
    QVERIFY(writeFile(m_served.filePath(QStringLiteral("empty.run")), {}));
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--quiet")}), qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("empty.run"));
    QVERIFY(runToEnd(d, installerUrl(server.baseUrl(), QStringLiteral("empty.run")), path));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QCOMPARE(d.httpStatus(), 200);
    QCOMPARE(d.bytesReceived(), qint64(0));
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(readFile(path), QByteArray());
    QFile::remove(path);
  }

  // Without a length the size is unknown until the end; the body still arrives whole.
  void chunkedTransferArrivesWhole() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--chunked"), QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    QList<QPair<qint64, qint64>> steps;
    connect(&d, &UpdateDownloader::progress, this, [&](qint64 r, qint64 t) { steps.append({r, t}); });
    const QString path = target(QStringLiteral("chunked.run"));
    QVERIFY(runToEnd(d, installerUrl(server.baseUrl(), kInstaller), path));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QVERIFY(readFile(path) == m_installer);
    QVERIFY(!steps.isEmpty());
    QCOMPARE(steps.last(), (QPair<qint64, qint64>(m_installer.size(), -1)));
  }

  // The system's proxy (here from https_proxy) carries the connection through a tunnel.
  void systemProxyIsUsed() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--quiet")}), qPrintable(server.error()));
    TunnelProxy proxy;
    QVERIFY(proxy.port() != 0);
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    qputenv("https_proxy", proxyUrl);
    qunsetenv("no_proxy");
    const auto unsetProxy = qScopeGuard([] { qunsetenv("https_proxy"); });
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("proxied.run"));
    QUrl url = installerUrl(server.baseUrl(), kInstaller);
    url.setHost(QStringLiteral("updates.zuvanto.test"));
    QVERIFY(runToEnd(d, url, path));
    QVERIFY2(d.result() == UpdateDownloader::Result::Ok, qPrintable(d.errorText()));
    QVERIFY(readFile(path) == m_installer);
    QCOMPARE(proxy.requests,
             QList<QByteArray>{"CONNECT updates.zuvanto.test:" + QByteArray::number(url.port()) + " HTTP/1.1"});
  }

  void redirectToHttpIsRefused() {
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    const QString to = QStringLiteral("http://127.0.0.1:%1/Zuvanto.ver").arg(plain.serverPort());
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--redirect"), QStringLiteral("/Zuvanto.ver=") + to,
                                            QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("redirect.ver"));
    QVERIFY(writeFile(path, {}));
    QVERIFY(runToEnd(d, versionFileUrl(server.baseUrl()), path));
    expectFailure(d, path, QStringLiteral("refused: redirect to %1, which is not an https address").arg(to));
    QVERIFY(!plain.hasPendingConnections());
  }

  void plainHttpAddressIsRefused() {
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    UpdateDownloader d;
    const QString path = target(QStringLiteral("plain.ver"));
    QVERIFY(writeFile(path, {}));
    QSignalSpy done(&d, &UpdateDownloader::finished);
    d.start(QUrl(QStringLiteral("http://127.0.0.1:%1/Zuvanto.ver").arg(plain.serverPort())), path);
    QCOMPARE(done.count(), 0);  // reported from the event loop, like every other ending
    QVERIFY(d.isBusy());
    QVERIFY(done.wait(kHangBoundMs));
    expectFailure(
        d, path,
        QStringLiteral("refused: http://127.0.0.1:%1/Zuvanto.ver is not an https address").arg(plain.serverPort()));
    QVERIFY(!plain.hasPendingConnections());
  }

  void untrustedCertificateIsRefused() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--installer"), kInstaller, QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    UpdateDownloader d;  // the system's trust store only
    const QString path = target(QStringLiteral("untrusted.ver"));
    QVERIFY(runToEnd(d, versionFileUrl(server.baseUrl()), path));
    expectFailure(d, path,
                  QStringLiteral("SSL handshake failed: The issuer certificate of a locally looked up certificate "
                                 "could not be found"));
    QCOMPARE(d.httpStatus(), 0);
  }

  void serverDownIsAnError() {
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("down.ver"));
    QVERIFY(runToEnd(d, QUrl(QStringLiteral("https://127.0.0.1:%1/Zuvanto.ver").arg(deadPort())), path));
    expectFailure(d, path, QStringLiteral("Connection refused"));
  }

  // What the server does wrong ends the download with an error and leaves no file.
  void serverFaultEndsTheDownload_data() {
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("error");  // {url}: the address asked, {size}: the installer's size
    QTest::addColumn<int>("status");     // the last answer's HTTP status
    const QString installer = kInstaller;
    QTest::newRow("missing file") << QStringList() << "absent.run" << qint64(-1)
                                  << "HTTP 404: Error transferring {url} - server replied: Not Found" << 404;
    QTest::newRow("more announced than allowed")
        << QStringList() << installer << qint64(kMaxVersionFileBytes)
        << QStringLiteral("refused: {size} bytes announced, at most %1 expected").arg(kMaxVersionFileBytes) << 200;
    QTest::newRow("more sent than allowed, in chunks")
        << QStringList{"--chunked"} << installer << qint64(kMaxVersionFileBytes)
        << QStringLiteral("refused: more than %1 bytes").arg(kMaxVersionFileBytes) << 200;
    QTest::newRow("connection cut in the middle") << QStringList{"--close-after", "100000"} << installer << qint64(-1)
                                                  << "transfer ended after 100000 of {size} bytes" << 200;
    QTest::newRow("chunked body cut in the middle")
        << QStringList{"--chunked", "--close-after", "100000"} << installer << qint64(-1)
        << "transfer ended after 100000 bytes: Connection closed" << 200;
    QTest::newRow("redirect loop") << QStringList{"--redirect", "/loop.run=/loop.run"} << "loop.run" << qint64(-1)
                                   << "refused: more than 10 redirects" << 302;
  }

  void serverFaultEndsTheDownload() {
    QFETCH(QStringList, serverOptions);
    QFETCH(QString, file);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);
    QFETCH(int, status);
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), serverOptions << QStringLiteral("--quiet")), qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    d.setMaxBytes(maxBytes);
    const QString path = target(QStringLiteral("fault.run"));
    const QUrl url = server.baseUrl().resolved(QUrl(file));
    QVERIFY(runToEnd(d, url, path));
    expectFailure(d, path,
                  QString(error)
                      .replace(QLatin1String("{url}"), url.toString())
                      .replace(QLatin1String("{size}"), QString::number(m_installer.size())));
    QCOMPARE(d.httpStatus(), status);
  }

  void unwritableTargetIsAnError() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(), {QStringLiteral("--quiet")}), qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    const QString path = target(QStringLiteral("no/such/folder/x.run"));
    QVERIFY(runToEnd(d, installerUrl(server.baseUrl(), kInstaller), path));
    expectFailure(d, path, QStringLiteral("cannot write %1: No such file or directory").arg(path));
  }

  // The server sends part of the file and then nothing: the download ends as an
  // error once no byte came for the stall time-out, not earlier.
  void stalledTransferEnds() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(),
                          {QStringLiteral("--stall-after"), QStringLiteral("200000"), QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    d.setStallTimeoutMs(700);
    qint64 lastProgress = 0;
    QElapsedTimer sinceLastByte;
    connect(&d, &UpdateDownloader::progress, this, [&](qint64 r, qint64) {
      if (r > lastProgress) sinceLastByte.start();
      lastProgress = r;
    });
    const QString path = target(QStringLiteral("stalled.run"));
    QVERIFY(runToEnd(d, installerUrl(server.baseUrl(), kInstaller), path));
    expectFailure(d, path, QStringLiteral("no progress for 700 ms"));
    QCOMPARE(lastProgress, qint64(200000));
    QVERIFY(sinceLastByte.elapsed() >= 700);
  }

  // A server that takes the connection and never answers (not even the TLS
  // handshake) ends the same way.
  void silentServerEnds() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    UpdateDownloader d;
    trustTestCa(d);
    d.setStallTimeoutMs(500);
    const QString path = target(QStringLiteral("silent.ver"));
    QElapsedTimer t;
    t.start();
    QVERIFY(runToEnd(d, QUrl(QStringLiteral("https://127.0.0.1:%1/Zuvanto.ver").arg(silent.serverPort())), path));
    expectFailure(d, path, QStringLiteral("no progress for 500 ms"));
    QVERIFY(t.elapsed() >= 500);
  }

  void cancelStopsAtOnceAndRemovesTheFile() {
    ReleaseServer server;
    QVERIFY2(server.start(m_served.path(),
                          {QStringLiteral("--stall-after"), QStringLiteral("100000"), QStringLiteral("--quiet")}),
             qPrintable(server.error()));
    UpdateDownloader d;
    trustTestCa(d);
    QSignalSpy done(&d, &UpdateDownloader::finished);
    QSignalSpy progress(&d, &UpdateDownloader::progress);
    const QString path = target(QStringLiteral("cancelled.run"));
    d.start(installerUrl(server.baseUrl(), kInstaller), path);
    QVERIFY2(waitUntil([&] { return !progress.isEmpty() && progress.last().at(0).toLongLong() == 100000; }),
             "the first 100000 bytes did not arrive");
    QVERIFY(d.isBusy());
    d.cancel();
    QCOMPARE(done.count(), 1);
    QVERIFY(!d.isBusy());
    QVERIFY(d.result() == UpdateDownloader::Result::Cancelled);
    QVERIFY(!QFileInfo::exists(path));
    d.cancel();  // idle: nothing happens
    QCOMPARE(done.count(), 1);
  }

  void installerTempFile_data() {
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("AppImage") << "Zuvanto-1.2.AppImage"
                              << ".AppImage";
    QTest::newRow("self-extracting script") << "setup.run"
                                            << ".run";
    QTest::newRow("no extension") << "installer"
                                  << "";
    QTest::newRow("unsafe name gets no extension") << "x.run/../y"
                                                   << "";
  }

  void installerTempFile() {
    QFETCH(QString, serverName);
    QFETCH(QString, suffix);
    const QString a = createInstallerTempFile(serverName);
    const QString b = createInstallerTempFile(serverName);
    QVERIFY(!a.isEmpty());
    QVERIFY(a != b);
    for (const QString &p : {a, b}) {
      const QFileInfo info(p);
      QVERIFY(info.isFile());
      QCOMPARE(info.size(), 0);
      QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
      if (suffix.isEmpty())
        QVERIFY(!info.fileName().contains(QLatin1Char('.')));
      else
        QVERIFY(info.fileName().endsWith(suffix));
      QCOMPARE(QFile::permissions(p) & ~(QFile::ReadUser | QFile::WriteUser),
               QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner));
      QFile::remove(p);
    }
  }

  void baseUrl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("base");  // empty: refused
    QTest::newRow("folder") << "https://example.org/dl/"
                            << "https://example.org/dl/";
    QTest::newRow("final slash added") << "https://example.org/dl"
                                       << "https://example.org/dl/";
    QTest::newRow("host only") << "https://127.0.0.1:8443"
                               << "https://127.0.0.1:8443/";
    QTest::newRow("scheme in capitals") << "HTTPS://example.org/"
                                        << "https://example.org/";
    QTest::newRow("plain http") << "http://example.org/dl/"
                                << "";
    QTest::newRow("ftp") << "ftp://example.org/dl/"
                         << "";
    QTest::newRow("no scheme") << "example.org/dl/"
                               << "";
    QTest::newRow("no host") << "https:///dl/"
                             << "";
    QTest::newRow("query") << "https://example.org/dl/?x=1"
                           << "";
    QTest::newRow("user name") << "https://me@example.org/dl/"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
  }

  void baseUrl() {
    QFETCH(QString, text);
    QFETCH(QString, base);
    QString error;
    const QUrl url = parseUpdateBaseUrl(text, &error);
    QCOMPARE(url.toString(), base);
    QCOMPARE(error.isEmpty(), !base.isEmpty());
    if (!base.isEmpty()) {
      QCOMPARE(versionFileUrl(url).toString(), base + QStringLiteral("Zuvanto.ver"));
      QCOMPARE(installerUrl(url, QStringLiteral("setup-1.run")).toString(), base + QStringLiteral("setup-1.run"));
    }
  }

  void buildSettingsAreUsable() {
    QCOMPARE(builtInUpdateBaseUrl().scheme(), QStringLiteral("https"));
    QCOMPARE(builtInUpdatePublicKey().size(), 32);
    const QByteArray pem = builtInExtraCaCertificatesPem();
    // Only a try-out build trusts anything beyond the system, and then just the test CA
    // with the test release key.
    if (!pem.isEmpty()) {
      QCOMPARE(pem, testCaPem().trimmed());
      QCOMPARE(builtInUpdatePublicKey(), testReleasePublicKey());
    } else {
      QVERIFY(builtInUpdatePublicKey() != testReleasePublicKey());
    }
  }
};

QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
