#pragma once
// A real Mosquitto broker for the bridge's tests and benchmark: Debian's mosquitto,
// started as a child process on a free port of 127.0.0.1 with a configuration of its
// own in a private folder. It can be stopped and started again on the same port.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

struct BrokerOptions {
  QString passwordFile;  // a mosquitto_passwd file: only its users may connect
  QString certFile;      // with keyFile and caFile: the listener speaks TLS only
  QString keyFile;
  QString caFile;
  bool logEverything = false;  // every packet, with time stamps, into log()
};

class MosquittoBroker {
 public:
  explicit MosquittoBroker(const BrokerOptions &options = {});
  ~MosquittoBroker();  // stops the broker

  // Starts the broker (on the port chosen at the first start) and waits until it
  // listens; false with the reason in error otherwise.
  bool start(QString *error = nullptr);
  // Ends the broker (SIGTERM) and waits for it; its retained messages are gone then.
  void stop();

  int port() const { return m_port; }
  QString url() const;  // mqtt://127.0.0.1:PORT, or mqtts:// with TLS
  // What the broker has written so far.
  QByteArray log();
  // The running broker's process (its log on standard output), null when stopped.
  QProcess *process() const { return m_process.get(); }

  // Adds a user to a password file (made when missing) with mosquitto_passwd; false when
  // that fails. The password goes as bytes, so it may be in any encoding.
  static bool addUser(const QString &path, const QString &user, const QByteArray &password);

 private:
  bool writeConfig(QString *error);

  BrokerOptions m_options;
  QTemporaryDir m_dir;
  int m_port = 0;
  std::unique_ptr<QProcess> m_process;
  QByteArray m_log;
};
