#pragma once
// An MQTT client for the bridge's tests and benchmark, on libmosquitto with its own
// network thread: it stands for Home Assistant (subscribes, sends its birth message,
// presses buttons) and records every message it receives.

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>

struct mosquitto;

struct MqttMessage {
  QString topic;
  QByteArray payload;
  bool retained = false;
  qint64 receivedNs = 0;  // steady clock
};

struct MqttLogin {
  QString username;
  QString password;
  QString caFile;  // TLS with this CA when set
};

class MqttTestClient {
 public:
  MqttTestClient();
  ~MqttTestClient();

  // Connects to 127.0.0.1:port and waits for the broker's answer; false when it
  // refused or did not answer within the bound.
  bool connect(int port, const MqttLogin &login = {}, int boundMs = 10000);
  // Subscribes and waits for the broker's acknowledgement.
  bool subscribe(const QString &filter, int boundMs = 10000);
  // Publishes with QoS 1 and waits until the broker has it.
  bool publish(const QString &topic, const QByteArray &payload, bool retain = false, int boundMs = 10000);

  QList<MqttMessage> messages() const;
  // The payload last received on the topic.
  std::optional<QByteArray> last(const QString &topic) const;
  // How many messages arrived on the topic.
  int count(const QString &topic) const;
  // The messages whose topic starts with prefix, the last of each topic.
  QList<MqttMessage> lastUnder(const QString &prefix) const;
  void clear();
  // Waits until a message on the topic (with the payload, when given) arrives after
  // the index-th message; returns it.
  std::optional<MqttMessage> waitFor(const QString &topic, const std::optional<QByteArray> &payload, int boundMs,
                                     int fromIndex = 0) const;
  int size() const;

 private:
  bool waitUntil(const std::function<bool()> &done, int boundMs) const;

  mosquitto *m_mosq = nullptr;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  QList<MqttMessage> m_messages;
  int m_connackRc = -1;
  QList<int> m_acknowledged;  // message ids the broker acknowledged
};
