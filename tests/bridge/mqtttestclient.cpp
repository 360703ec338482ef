#include "mqtttestclient.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

qint64 nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MqttTestClient::MqttTestClient() {
  mosquitto_lib_init();
  m_mosq = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int rc) {
    auto *client = static_cast<MqttTestClient *>(self);
    std::lock_guard lock(client->m_mutex);
    client->m_connackRc = rc;
    client->m_changed.notify_all();
  });
  mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *message) {
    auto *client = static_cast<MqttTestClient *>(self);
    MqttMessage received{QString::fromUtf8(message->topic),
                         QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain,
                         nowNs()};
    std::lock_guard lock(client->m_mutex);
    client->m_messages.append(received);
    client->m_changed.notify_all();
  });
  auto acknowledged = [](mosquitto *, void *self, int mid) {
    auto *client = static_cast<MqttTestClient *>(self);
    std::lock_guard lock(client->m_mutex);
    client->m_acknowledged.append(mid);
    client->m_changed.notify_all();
  };
  mosquitto_publish_callback_set(m_mosq, acknowledged);
  mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *m, void *self, int mid, int, const int *) {
    // The same list: message ids are unique across both.
    auto *client = static_cast<MqttTestClient *>(self);
    (void)m;
    std::lock_guard lock(client->m_mutex);
    client->m_acknowledged.append(mid);
    client->m_changed.notify_all();
  });
}

MqttTestClient::~MqttTestClient() {
  mosquitto_disconnect(m_mosq);
  mosquitto_loop_stop(m_mosq, false);
  mosquitto_destroy(m_mosq);
}

bool MqttTestClient::waitUntil(const std::function<bool()> &done, int boundMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(boundMs), done);
}

bool MqttTestClient::connect(int port, const MqttLogin &login, int boundMs) {
  if (!login.caFile.isEmpty() && mosquitto_tls_set(m_mosq, login.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                                                   nullptr, nullptr) != MOSQ_ERR_SUCCESS)
    return false;
  if (!login.username.isEmpty())
    mosquitto_username_pw_set(m_mosq, login.username.toUtf8().constData(), login.password.toUtf8().constData());
  if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) return false;
  if (mosquitto_connect_async(m_mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return false;
  return waitUntil([this] { return m_connackRc >= 0; }, boundMs) && m_connackRc == 0;
}

bool MqttTestClient::subscribe(const QString &filter, int boundMs) {
  int mid = 0;
  if (mosquitto_subscribe(m_mosq, &mid, filter.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS) return false;
  return waitUntil([this, mid] { return m_acknowledged.contains(mid); }, boundMs);
}

bool MqttTestClient::publish(const QString &topic, const QByteArray &payload, bool retain, int boundMs) {
  int mid = 0;
  if (mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1,
                        retain) != MOSQ_ERR_SUCCESS)
    return false;
  return waitUntil([this, mid] { return m_acknowledged.contains(mid); }, boundMs);
}

QList<MqttMessage> MqttTestClient::messages() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

int MqttTestClient::size() const {
  std::lock_guard lock(m_mutex);
  return int(m_messages.size());
}

std::optional<QByteArray> MqttTestClient::last(const QString &topic) const {
  std::lock_guard lock(m_mutex);
  for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
    if (it->topic == topic) return it->payload;
  }
  return std::nullopt;
}

int MqttTestClient::count(const QString &topic) const {
  std::lock_guard lock(m_mutex);
  return int(std::count_if(m_messages.cbegin(), m_messages.cend(),
                           [&topic](const MqttMessage &m) { return m.topic == topic; }));
}

QList<MqttMessage> MqttTestClient::lastUnder(const QString &prefix) const {
  std::lock_guard lock(m_mutex);
  QList<MqttMessage> result;
  for (const MqttMessage &message : m_messages) {
    if (!message.topic.startsWith(prefix)) continue;
    auto known = std::find_if(result.begin(), result.end(),
                              [&message](const MqttMessage &m) { return m.topic == message.topic; });
    if (known == result.end())
      result.append(message);
    else
      *known = message;
  }
  return result;
}

void MqttTestClient::clear() {
  std::lock_guard lock(m_mutex);
  m_messages.clear();
}

std::optional<MqttMessage> MqttTestClient::waitFor(const QString &topic, const std::optional<QByteArray> &payload,
                                                   int boundMs, int fromIndex) const {
  std::optional<MqttMessage> found;
  waitUntil(
      [&] {
        for (qsizetype i = fromIndex; i < m_messages.size(); ++i) {
          const MqttMessage &m = m_messages[i];
          if (m.topic == topic && (!payload || m.payload == *payload)) {
            found = m;
            return true;
          }
        }
        return false;
      },
      boundMs);
  return found;
}
