#pragma once
// The bridge's connection to the MQTT broker, on libmosquitto.
//
// The network runs on a thread of its own: connecting, TLS, keep-alive pings and
// reading and writing the packets go on there while the user-interface thread
// busy-waits for the box (handshake, hot-plug settle waits, key holds), so the
// broker never misses a ping because of the box. Everything the thread learns
// arrives as a signal on the thread that made the client, in order. Publishing and
// subscribing from that thread only queue packets, which the network thread writes.
//
// When the connection is lost, or cannot be made, the thread tries again after a
// wait that doubles from 1 s up to 30 s, and starts again at 1 s once a connection
// was accepted.
//
// It speaks MQTT 5 and subscribes with "retain as published": a message arrives with
// the retain flag it was published with, also to a client that was subscribed already
// (MQTT 3.1.1 clears the flag then), so a retained command can be told from a live one
// whenever it comes. A refused login and a broker's certificate that is not accepted
// are told with their cause (see disconnected()).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;
struct x509_store_ctx_st;

struct MqttSettings {
  QString host;
  int port = 1883;
  bool tls = false;
  QString caFile;  // with tls; empty: the system's certificate folder
  QString username;
  QByteArray password;  // as the password file holds it: MQTT sends it as bytes
  int keepAliveS = 60;
  QString willTopic;  // published retained by the broker when the connection dies
  QByteArray willPayload;
};

class MqttClient : public QObject {
  Q_OBJECT

 public:
  static constexpr int FirstRetryMs = 1000;
  static constexpr int LongestRetryMs = 30000;

  explicit MqttClient(QObject *parent = nullptr);
  ~MqttClient() override;  // ends the network thread without a goodbye

  // Starts the network thread. False with the reason when the settings cannot be used
  // (a CA file that cannot be read, say); a broker that cannot be reached is no error.
  bool start(const MqttSettings &settings, QString *error);
  // Queues a message (QoS 1); dropped while no connection is up.
  void publish(const QString &topic, const QByteArray &payload, bool retain);
  void subscribe(const QString &filter);
  void unsubscribe(const QString &filter);
  // Sends what is queued and a DISCONNECT, then ends the thread: the broker publishes
  // no last will. Waits at most waitMs for the packets to go out.
  void stop(int waitMs = 2000);

  bool isConnected() const { return m_connected; }

 signals:
  void connected();
  // The connection was lost or refused; reason says why: the broker's refusal of the
  // login, the fault found in its certificate, or libmosquitto's text.
  void disconnected(const QString &reason);
  void messageReceived(const QString &topic, const QByteArray &payload, bool retained);

 private:
  void networkLoop();
  bool waitBeforeRetry(int ms);
  bool setUpTls(QString *error);
  QString failureReason(int rc) const;
  static int onVerify(int preverifyOk, struct x509_store_ctx_st *store);
  static void onConnect(mosquitto *, void *client, int rc);
  static void onDisconnect(mosquitto *, void *client, int rc);
  static void onMessage(mosquitto *, void *client, const mosquitto_message *message);

  mosquitto *m_mosq = nullptr;
  MqttSettings m_settings;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_refusalReported{false};  // the broker's refusal was told already
  std::atomic<int> m_retryMs{FirstRetryMs};
  // What the certificate check of the last TLS handshake found (X509_V_OK: nothing).
  std::atomic<int> m_verifyError{0};
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
};
