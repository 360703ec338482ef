// The update check without any window: against a real HTTPS release server on
// 127.0.0.1 (scripts/release-server with the test certificate and the test release
// key), with real temporary files, and with a scripted user who answers the check's
// questions and notes everything the check tells.

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <functional>
#include <memory>

#include "downloader.h"
#include "errorreport.h"
#include "releaseserver.h"
#include "testplatform.h"
#include "testsupport.h"
#include "updatecheck.h"

namespace {

const QString kSearching = QStringLiteral("Searching for information");
const QString kAvailable = QStringLiteral("Update available");
const QString kDownloading = QStringLiteral("Downloading update");

// The user, as a script: answers the offer as planned and notes every question and
// message in order, each message's closing, and (noted by the test's starter) the
// installer's start.
class ScriptedUser : public UpdateQuestions {
 public:
  bool wantsUpdate = false;
  QStringList heard;
  std::function<void()> whileAsked;    // runs while the question is open
  std::function<void()> whileClosing;  // runs while the success message is open

  bool askToDownload(const QString &question) override {
    heard << QStringLiteral("ask: ") + question;
    if (whileAsked) whileAsked();
    return wantsUpdate;
  }
  void showWarning(const QString &text) override { heard << QStringLiteral("warning: ") + text; }
  void showDownload() override { heard << QStringLiteral("download shown"); }
  void announceClosing(const QString &text) override {
    heard << QStringLiteral("closing: ") + text;
    // Whatever the check set going before the message waits to be served meanwhile.
    QCoreApplication::processEvents();
    if (whileClosing) whileClosing();
    heard << QStringLiteral("message closed");
  }
};

// The requests the server logged, by path.
QStringList requestedPaths(const QByteArray &log) {
  QStringList paths;
  for (const QByteArray &line : log.split('\n')) {
    const qsizetype get = line.indexOf("\"GET ");
    if (get >= 0) paths << QString::fromUtf8(line.mid(get + 5, line.indexOf(' ', get + 5) - get - 5));
  }
  return paths;
}

}  // namespace

class TestUpdateCheck : public QObject {
  Q_OBJECT

  std::unique_ptr<TestPlatform> env;
  std::unique_ptr<ReleaseServer> server;
  QByteArray installer;
  QStringList started;          // "name: bytes match" for every installer start
  bool installerStarts = true;  // false: the system cannot start it
  int endRequests = 0;
  ErrorPresenter previousPresenter;
  QStringList reports;

  QString servedDir() const { return env->path(QStringLiteral("served")); }
  QString tempDir() const { return env->path(QStringLiteral("tmp")); }
  QStringList tempFiles() const { return QDir(tempDir()).entryList(QDir::Files | QDir::Hidden); }

  // The folder's own Zuvanto.ver for a release of the served installer (for
  // --unchecked: the server signs it again as it is).
  void serveVersionFile(const QString &stamp) {
    QByteArray text = "[info]\nFileStamp=" + stamp.toUtf8() + "\nFilename=" + kInstaller.toUtf8() +
                      "\nVersion=1.0\nSize=" + QByteArray::number(installer.size()) +
                      "\nSHA256=" + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() + "\n";
    QVERIFY(writeFile(QDir(servedDir()).filePath(QStringLiteral("Zuvanto.ver")), text));
  }

  std::unique_ptr<UpdateCheck> makeCheck(ScriptedUser *user) {
    env->platform.startInstaller = [this, user](const QString &path) {
      user->heard << QStringLiteral("installer started");
      const bool intact = readFile(path) == installer;
      const bool privateExecutable =
          QFileInfo(path).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                            QFile::WriteUser | QFile::ExeUser);
      started << QFileInfo(path).suffix() + (intact ? QStringLiteral(" intact") : QStringLiteral(" changed")) +
                     (privateExecutable ? QStringLiteral(" 0700") : QStringLiteral(" other permissions"));
      return installerStarts;
    };
    auto check = std::make_unique<UpdateCheck>(env->platform, user);
    connect(check.get(), &UpdateCheck::programEndRequested, this, [this] { ++endRequests; });
    return check;
  }

 private slots:
  void init() {
    env = std::make_unique<TestPlatform>();
    QVERIFY(env->root.isValid());
    QVERIFY(QDir().mkpath(servedDir()));
    QVERIFY(QDir().mkpath(tempDir()));
    QVERIFY(QDir().mkpath(env->path(QStringLiteral("program"))));
    env->platform.programDir = env->path(QStringLiteral("program"));
    env->platform.updatePublicKey = testReleasePublicKey();
    env->platform.extraCaCertificatesPem = testCaPem();
    // The server runs on 127.0.0.1: a machine without a network still has it.
    env->platform.networkDisconnected = [] { return false; };
    // The check's temporary files go to a folder of this test's own.
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
    installer = "#!/bin/sh\nexit 0\n" + randomBytes(128 * 1024, 7);
    QVERIFY(writeFile(QDir(servedDir()).filePath(kInstaller), installer));
    started.clear();
    installerStarts = true;
    endRequests = 0;
    reports.clear();
    previousPresenter = setErrorPresenter([this](const QString &report) { reports << report; });
  }

  void cleanup() {
    server.reset();
    env.reset();
    qunsetenv("TMPDIR");
    setErrorPresenter(previousPresenter);
  }

  // One check from start to end: what the user was asked and told, the statuses
  // shown, what the server was asked for, what was started and what is left.
  void outcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("options");  // for the release server
    QTest::addColumn<bool>("wantsUpdate");
    QTest::addColumn<UpdateCheck::Outcome>("outcome");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("started");

    const QStringList release{QStringLiteral("--installer"), kInstaller, QStringLiteral("--version"),
                              QStringLiteral("9.9.9")};
    const QStringList versionOnly{QStringLiteral("/Zuvanto.ver")};
    const QStringList both{QStringLiteral("/Zuvanto.ver"), QLatin1Char('/') + kInstaller};
    QTest::newRow("no update needed") << QStringLiteral("old release") << QStringList{QStringLiteral("--unchecked")}
                                      << true << UpdateCheck::Outcome::NotNeeded << QStringList()
                                      << QStringList{kSearching, kNotNeeded} << versionOnly << QStringList();
    QTest::newRow("update found and declined") << QString() << release << false << UpdateCheck::Outcome::Declined
                                               << QStringList{QStringLiteral("ask: ") + kQuestion}
                                               << QStringList{kSearching, kAvailable} << versionOnly << QStringList();
    QTest::newRow("downloaded and verified")
        << QString() << release << true << UpdateCheck::Outcome::InstallerStarted
        << QStringList{QStringLiteral("ask: ") + kQuestion, QStringLiteral("download shown"),
                       QStringLiteral("closing: ") + kSuccess, QStringLiteral("message closed"),
                       QStringLiteral("installer started")}
        << QStringList{kSearching, kDownloading} << both << QStringList{QStringLiteral("run intact 0700")};
    QTest::newRow("bad signature") << QString() << (release + QStringList{QStringLiteral("--bad-signature")}) << true
                                   << UpdateCheck::Outcome::NoInformation << QStringList()
                                   << QStringList{kSearching, kNoInformation} << versionOnly << QStringList();
    QTest::newRow("digest mismatch") << QStringLiteral("changed installer") << release << true
                                     << UpdateCheck::Outcome::Damaged
                                     << QStringList{QStringLiteral("ask: ") + kQuestion,
                                                    QStringLiteral("download shown"),
                                                    QStringLiteral("warning: ") + kDamaged}
                                     << QStringList{kSearching, kDownloading} << both << QStringList();
    QTest::newRow("server down") << QStringLiteral("server down") << release << true
                                 << UpdateCheck::Outcome::ServerError
                                 << QStringList{QStringLiteral("warning: ") + kServerError} << QStringList{kSearching}
                                 << QStringList() << QStringList();
    QTest::newRow("system reports no connection")
        << QStringLiteral("offline") << release << true << UpdateCheck::Outcome::NoConnection
        << QStringList{QStringLiteral("warning: ") + kNoConnection} << QStringList() << QStringList() << QStringList();
  }
  void outcomes() {
    QFETCH(QString, kind);
    QFETCH(QStringList, options);
    QFETCH(bool, wantsUpdate);
    QFETCH(UpdateCheck::Outcome, outcome);
    QFETCH(QStringList, heard);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, started);

    if (kind == QLatin1String("old release")) serveVersionFile(QStringLiteral("201601010101"));
    server = std::make_unique<ReleaseServer>();
    QVERIFY2(server->start(servedDir(), options), qPrintable(server->error()));
    env->platform.updateBaseUrl = server->baseUrl();
    if (kind == QLatin1String("changed installer")) {
      // Replaced after the server signed the intact installer: same size, one bit off.
      QByteArray changed = installer;
      changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
      QVERIFY(writeFile(QDir(servedDir()).filePath(kInstaller), changed));
    }
    if (kind == QLatin1String("server down"))
      env->platform.updateBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(deadPort()));
    if (kind == QLatin1String("offline")) env->platform.networkDisconnected = [] { return true; };

    ScriptedUser user;
    user.wantsUpdate = wantsUpdate;
    const auto check = makeCheck(&user);
    QSignalSpy statusSpy(check.get(), &UpdateCheck::statusChanged);
    QSignalSpy captionSpy(check.get(), &UpdateCheck::captionChanged);
    QSignalSpy runningSpy(check.get(), &UpdateCheck::runningChanged);
    QSignalSpy finishedSpy(check.get(), &UpdateCheck::finished);
    runGuarded([&] { check->checkAutomatically(); });

    QCOMPARE(finishedSpy.size(), 1);
    QCOMPARE(finishedSpy[0][0].value<UpdateCheck::Outcome>(), outcome);
    QCOMPARE(user.heard, heard);
    QStringList shownStatuses;
    for (const QList<QVariant> &args : statusSpy) shownStatuses << args[0].toString();
    QCOMPARE(shownStatuses, statuses);
    QCOMPARE(captionSpy.size(), 1);
    QCOMPARE(captionSpy[0][0].toString(), QStringLiteral("Program: \"Zuvanto Setup\""));
    QCOMPARE(runningSpy.size(), 2);
    QCOMPARE(runningSpy[0][0].toBool(), true);
    QCOMPARE(runningSpy[1][0].toBool(), false);
    QVERIFY(!check->isRunning());
    QCOMPARE(requestedPaths(server->log()), requests);
    QCOMPARE(this->started, started);
    QCOMPARE(endRequests, outcome == UpdateCheck::Outcome::InstallerStarted ? 1 : 0);
    QCOMPARE(reports, QStringList());
    // Only a started installer is left behind; the version file never is.
    QCOMPARE(tempFiles().size(), started.size());
    for (const QString &name : tempFiles()) QVERIFY2(name.endsWith(QLatin1String(".run")), qPrintable(name));
  }

  // Run as tst_updatecheck_offline, in a network namespace of its own (no network
  // at all): the system's own report, through Qt's network information, gives "No
  // connection to internet" without trying the server.
  void systemWithoutNetworkSaysNoConnection() {
    if (!qEnvironmentVariableIsSet("ZV_NO_NETWORK")) QSKIP("runs as tst_updatecheck_offline, without a network");
    env->platform.networkDisconnected = networkReportedDisconnected;
    env->platform.updateBaseUrl = QUrl(QStringLiteral("https://www.tobrel.example/"));
    ScriptedUser user;
    const auto check = makeCheck(&user);
    QSignalSpy finishedSpy(check.get(), &UpdateCheck::finished);
    runGuarded([&] { check->checkAutomatically(); });
    QCOMPARE(finishedSpy.size(), 1);
    QCOMPARE(finishedSpy[0][0].value<UpdateCheck::Outcome>(), UpdateCheck::Outcome::NoConnection);
    QCOMPARE(user.heard, QStringList{QStringLiteral("warning: ") + kNoConnection});
    QCOMPARE(reports, QStringList());
  }

  // An installer the system cannot start (after the success message was closed): the
  // standard error report names it, the program is not ended, and the check is over.
  void installerThatCannotStartIsReported() {
    installerStarts = false;
    server = std::make_unique<ReleaseServer>();
    QVERIFY2(server->start(servedDir(), {QStringLiteral("--installer"), kInstaller}), qPrintable(server->error()));
    env->platform.updateBaseUrl = server->baseUrl();
    ScriptedUser user;
    user.wantsUpdate = true;
    const auto check = makeCheck(&user);
    QSignalSpy finishedSpy(check.get(), &UpdateCheck::finished);
    runGuarded([&] { check->checkNow(); });

    QCOMPARE(finishedSpy.size(), 1);
    QCOMPARE(finishedSpy[0][0].value<UpdateCheck::Outcome>(), UpdateCheck::Outcome::InstallerNotStarted);
    QCOMPARE(started, QStringList{QStringLiteral("run intact 0700")});
    QCOMPARE(user.heard, (QStringList{QStringLiteral("ask: ") + kQuestion, QStringLiteral("download shown"),
                                      QStringLiteral("closing: ") + kSuccess, QStringLiteral("message closed"),
                                      QStringLiteral("installer started")}));
    const QStringList left = tempFiles();
    QCOMPARE(left.size(), 1);
    QCOMPARE(reports,
             QStringList{QStringLiteral("Cannot start the installer ") + QDir(tempDir()).filePath(left[0]) + u'.'});
    QCOMPARE(endRequests, 0);
    QVERIFY(!check->isRunning());
  }

  // Stopping a check: while the question is open nothing is downloaded; during the
  // download it ends and leaves nothing; while the success message is open the
  // verified installer is deleted and never started. A check asked for meanwhile is
  // refused.
  void stop_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QStringList>("requests");
    const QString asked = QStringLiteral("ask: ") + kQuestion;
    const QStringList versionOnly{QStringLiteral("/Zuvanto.ver")};
    const QStringList both{QStringLiteral("/Zuvanto.ver"), QLatin1Char('/') + kInstaller};
    QTest::newRow("while the question is open") << QStringLiteral("asked") << QStringList{asked} << versionOnly;
    QTest::newRow("during the download") << QStringLiteral("downloading")
                                         << QStringList{asked, QStringLiteral("download shown"),
                                                        QStringLiteral("stopped")}
                                         << both;
    QTest::newRow("while the success message is open")
        << QStringLiteral("closing")
        << QStringList{asked, QStringLiteral("download shown"), QStringLiteral("closing: ") + kSuccess,
                       QStringLiteral("message closed")}
        << both;
  }
  void stop() {
    QFETCH(QString, when);
    QFETCH(QStringList, heard);
    QFETCH(QStringList, requests);
    QStringList options{QStringLiteral("--installer"), kInstaller};
    if (when == QLatin1String("downloading")) {
      // Large and slow enough to be stopped on its way.
      installer += randomBytes(4 * 1024 * 1024, 9);
      QVERIFY(writeFile(QDir(servedDir()).filePath(kInstaller), installer));
      options << QStringLiteral("--throttle") << QStringLiteral("200000");
    }
    server = std::make_unique<ReleaseServer>();
    QVERIFY2(server->start(servedDir(), options), qPrintable(server->error()));
    env->platform.updateBaseUrl = server->baseUrl();
    ScriptedUser user;
    user.wantsUpdate = true;
    const auto check = makeCheck(&user);
    QSignalSpy finishedSpy(check.get(), &UpdateCheck::finished);
    const auto stopAndAskAgain = [&] {
      check->checkNow();  // refused: no second question, no second end
      check->stop();
    };
    if (when == QLatin1String("downloading")) {
      // Stopped once the installer's first bytes arrived (the version file's progress
      // comes before the download is shown).
      connect(check.get(), &UpdateCheck::progress, this, [&](qint64 received) {
        if (received <= 0 || !user.heard.contains(QStringLiteral("download shown")) ||
            user.heard.contains(QStringLiteral("stopped")))
          return;
        user.heard << QStringLiteral("stopped");
        stopAndAskAgain();
      });
    } else if (when == QLatin1String("asked")) {
      user.whileAsked = stopAndAskAgain;
    } else {
      user.whileClosing = stopAndAskAgain;
    }
    runGuarded([&] { check->checkAutomatically(); });

    QCOMPARE(finishedSpy.size(), 1);
    QCOMPARE(finishedSpy[0][0].value<UpdateCheck::Outcome>(), UpdateCheck::Outcome::Stopped);
    QCOMPARE(user.heard, heard);
    QCOMPARE(requestedPaths(server->log()), requests);
    QCOMPARE(started, QStringList());
    QCOMPARE(endRequests, 0);
    QCOMPARE(tempFiles(), QStringList());
    QCOMPARE(reports, QStringList());
    QVERIFY(!check->isRunning());
  }
};

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
