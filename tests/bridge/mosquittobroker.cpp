/*
 * Runs a private mosquitto broker for tests. start picks a free loopback port unless one is
 * already set, writes mosquitto.conf into the object's temporary directory, launches the broker on
 * it and polls until the port accepts connections. stop terminates the broker and keeps its
 * output, and the destructor calls stop. log gathers the merged stdout and stderr across calls.
 * url says mqtts when a certificate file was given. addUser fills a password file with
 * mosquitto_passwd.
 */
#include "mosquittobroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace {

// One bound for the process to start and a second one for its port to open.
constexpr int StartBoundMs = 10000;

// Port 0 makes the system choose; 0 is returned when listening fails, and start treats that as
// failure.
int freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

bool listening(int port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  return socket.waitForConnected(200);
}

}  // namespace

MosquittoBroker::MosquittoBroker(const BrokerOptions &options) : m_options(options) {}

MosquittoBroker::~MosquittoBroker() { stop(); }

QString MosquittoBroker::url() const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(m_options.certFile.isEmpty() ? "mqtt" : "mqtts").arg(m_port);
}

bool MosquittoBroker::writeConfig(QString *error) {
  QByteArray config =
      "persistence false\n"
      // The test clients subscribe to everything, and every run of a test program
      // leaves its retained documents: a client that subscribes late gets more than
      // the default queue of 1000 messages, whose overflow the broker drops.
      "max_queued_messages 0\n"
      "user root\n"
      "log_dest stdout\n"
      "log_timestamp true\n"
      "log_timestamp_format %Y-%m-%dT%H:%M:%S\n";
  config += m_options.logEverything ? "log_type all\n" : "log_type error\nlog_type warning\nlog_type notice\n";
  // The broker listens only on the loopback address.
  config += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
  if (m_options.passwordFile.isEmpty()) {
    config += "allow_anonymous true\n";
  } else {
    config += "allow_anonymous false\npassword_file " + m_options.passwordFile.toUtf8() + "\n";
  }
  if (!m_options.certFile.isEmpty()) {
    config += "cafile " + m_options.caFile.toUtf8() + "\ncertfile " + m_options.certFile.toUtf8() + "\nkeyfile " +
              m_options.keyFile.toUtf8() + "\n";
  }
  QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
  // A short write counts as failure.
  if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
    if (error) *error = QStringLiteral("cannot write the broker's configuration");
    return false;
  }
  return true;
}

bool MosquittoBroker::start(QString *error) {
  // A port, once chosen, is kept, so a second start reuses it.
  if (m_port == 0) m_port = freePort();
  if (!m_dir.isValid() || m_port == 0 || !writeConfig(error)) return false;
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  // Debian puts the broker into /usr/sbin, which a user's PATH may lack.
  QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
  if (program.isEmpty())
    program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
  m_process->start(program, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
  if (!m_process->waitForStarted(StartBoundMs)) {
    if (error) *error = QStringLiteral("mosquitto does not start: ") + m_process->errorString();
    return false;
  }
  QElapsedTimer clock;
  clock.start();
  // Polls every 20 ms and stops early if the broker exits, e.g. on a bad configuration, then
  // reports its log.
  while (clock.elapsed() < StartBoundMs) {
    if (m_process->state() != QProcess::Running) break;
    if (listening(m_port)) return true;
    QThread::msleep(20);
  }
  if (error) *error = QStringLiteral("mosquitto does not listen: ") + QString::fromUtf8(log());
  return false;
}

void MosquittoBroker::stop() {
  if (!m_process) return;
  m_process->terminate();
  // Terminate first; kill only after 5 s without an exit.
  if (!m_process->waitForFinished(5000)) {
    m_process->kill();
    m_process->waitForFinished(5000);
  }
  // Output is collected before the process is destroyed, so log still returns it after stop.
  m_log += m_process->readAll();
  m_process.reset();
}

QByteArray MosquittoBroker::log() {
  if (m_process) m_log += m_process->readAll();
  return m_log;
}

bool MosquittoBroker::addUser(const QString &path, const QString &user, const QByteArray &password) {
  // A command line argument of QProcess is text: bytes that are no UTF-8 go through a
  // file and the shell instead.
  QTemporaryDir dir;
  QFile secret(dir.filePath(QStringLiteral("secret")));
  if (!dir.isValid() || !secret.open(QIODevice::WriteOnly) || secret.write(password) != password.size()) return false;
  secret.close();
  // "-c" is passed as $4 without quotes, so an empty string adds no argument and mosquitto_passwd
  // creates the file only when it is missing.
  const QString create = QFile::exists(path) ? QString() : QStringLiteral("-c");
  QProcess tool;
  // The sh arguments are: $0 "sh", $1 the path, $2 the user, $3 the secret file, $4 the create
  // flag.
  tool.start(QStringLiteral("sh"),
             {QStringLiteral("-c"), QStringLiteral("exec mosquitto_passwd -b $4 \"$1\" \"$2\" \"$(cat \"$3\")\""),
              QStringLiteral("sh"), path, user, secret.fileName(), create});
  // Success needs a normal exit with code 0 within 10 s.
  return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
