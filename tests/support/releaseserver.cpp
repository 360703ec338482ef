#include "releaseserver.h"

#include <QRandomGenerator>
#include <QTcpServer>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QtTest>

#include "testsupport.h"

ReleaseServer::~ReleaseServer() { stop(); }

bool ReleaseServer::start(const QString &folder, const QStringList &options) {
  stop();
  const QString script = QDir(sourceDir()).filePath(QStringLiteral("scripts/release-server"));
  m_process.setProgram(QStringLiteral("python3"));
  m_process.setArguments(QStringList{script, QStringLiteral("--dir"), folder} + options);
  m_process.start();
  if (!m_process.waitForStarted(30000)) {
    m_error = QStringLiteral("cannot run python3: ") + m_process.errorString();
    return false;
  }
  // The first line of standard output is the base address; a generous bound only so
  // that a broken server fails the test instead of hanging it.
  QDeadlineTimer deadline(60000);
  while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired())
    m_process.waitForReadyRead(200);
  const QByteArray line = m_process.readLine().trimmed();
  m_baseUrl = QUrl(QString::fromUtf8(line));
  if (!m_baseUrl.isValid() || m_baseUrl.scheme() != QLatin1String("https")) {
    m_error = QStringLiteral("release-server did not start: ") + QString::fromUtf8(line + log());
    stop();
    return false;
  }
  return true;
}

void ReleaseServer::stop() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
      m_process.kill();
      m_process.waitForFinished(10000);
    }
  }
  log();
}

QByteArray ReleaseServer::log() {
  if (m_process.isOpen()) m_log += m_process.readAllStandardError();
  return m_log;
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
  p.start(QStringLiteral("python3"),
          QStringList{QDir(sourceDir()).filePath(QStringLiteral("scripts/sign-release"))} + args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning("sign-release %s failed: %s", qPrintable(args.join(QLatin1Char(' '))),
             p.readAllStandardError().constData());
    return false;
  }
  if (output) *output = p.readAllStandardOutput();
  return true;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray data(size, '\0');
  QRandomGenerator rng(seed);
  for (qsizetype i = 0; i < size; ++i) data[i] = char(rng.generate() & 0xff);
  return data;
}

quint16 deadPort() {
  QTcpServer s;
  if (!s.listen(QHostAddress::LocalHost)) return 1;
  const quint16 port = s.serverPort();
  s.close();
  return port;
}
