#include "tests/support/releaseserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QtTest>

#include "tests/support/testsupport.h"

ReleaseServer::~ReleaseServer() { stop(); }

bool ReleaseServer::start(const QString &folder, const QStringList &options) {
  stop();
  const QString script = QDir(sourceDir()).filePath(QStringLiteral("scripts/release-server"));
  process_.setProgram(QStringLiteral("python3"));
  process_.setArguments(QStringList{script, QStringLiteral("--dir"), folder} + options);
  process_.start();
  if (!process_.waitForStarted(30000)) {
    error_ = QStringLiteral("cannot run python3: ") + process_.errorString();
    return false;
  }
  // The first line of standard output is the base address; a generous bound only so
  // that a broken server fails the test instead of hanging it.
  QDeadlineTimer deadline(60000);
  while (!process_.canReadLine() && process_.state() == QProcess::Running && !deadline.hasExpired())
    process_.waitForReadyRead(200);
  const QByteArray line = process_.readLine().trimmed();
  baseUrl_ = QUrl(QString::fromUtf8(line));
  if (!baseUrl_.isValid() || baseUrl_.scheme() != QLatin1String("https")) {
    error_ = QStringLiteral("release-server did not start: ") + QString::fromUtf8(line + log());
    stop();
    return false;
  }
  return true;
}

void ReleaseServer::stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  log();
}

QByteArray ReleaseServer::log() {
  if (process_.isOpen()) log_ += process_.readAllStandardError();
  return log_;
}

QString webupdateFixture(const QString &name) {
  return QDir(sourceDir()).filePath(QStringLiteral("tests/fixtures/webupdate/") + name);
}

QByteArray testReleasePublicKey() {
  QFile f(webupdateFixture(QStringLiteral("release-test.pub.hex")));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return QByteArray::fromHex(f.readAll().trimmed());
}

QByteArray testCaPem() {
  QFile f(webupdateFixture(QStringLiteral("test-ca.pem")));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool runSignRelease(const QStringList &args, QByteArray *output) {
  QProcess p;
  p.start(QStringLiteral("python3"), QStringList{QDir(sourceDir()).filePath(QStringLiteral("scripts/sign-release"))} + args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning("sign-release %s failed: %s", qPrintable(args.join(QLatin1Char(' '))),
             p.readAllStandardError().constData());
    return false;
  }
  if (output) *output = p.readAllStandardOutput();
  return true;
}
