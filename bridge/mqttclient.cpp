#include "mqttclient.h"

#include <mosquitto.h>

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "bridgetext.h"

namespace {

// How long one pass of the network loop waits for the socket: also how soon a stop is seen.
constexpr int LoopSliceMs = 100;

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

QString errorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

}  // namespace

MqttClient::MqttClient(QObject *parent) : QObject(parent) {
  initialiseLibrary();
  m_mosq = mosquitto_new(nullptr, true, this);
  mosquitto_threaded_set(m_mosq, true);
  mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
  mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
  mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
}

MqttClient::~MqttClient() {
  m_stopping = true;
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  mosquitto_destroy(m_mosq);
}

bool MqttClient::start(const MqttSettings &settings, QString *error) {
  using bridgetext::tr;
  m_settings = settings;
  if (settings.tls) {
    if (!settings.caFile.isEmpty() && !QFileInfo(settings.caFile).isReadable()) {
      *error = tr("The CA file %1 cannot be read.").arg(settings.caFile);
      return false;
    }
    const QByteArray caFile = settings.caFile.toLocal8Bit();
    const int rc = mosquitto_tls_set(m_mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                     caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = tr("TLS cannot be set up with %1: %2").arg(settings.caFile, errorText(rc));
      return false;
    }
  }
  if (!settings.username.isEmpty()) {
    const int rc = mosquitto_username_pw_set(m_mosq, settings.username.toUtf8().constData(),
                                             settings.password.isEmpty() ? nullptr : settings.password.constData());
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = tr("The user name %1 cannot be used: %2").arg(settings.username, errorText(rc));
      return false;
    }
  }
  if (!settings.willTopic.isEmpty()) {
    mosquitto_will_set(m_mosq, settings.willTopic.toUtf8().constData(), int(settings.willPayload.size()),
                       settings.willPayload.constData(), 1, true);
  }
  m_thread = std::thread([this] { networkLoop(); });
  return true;
}

void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain) {
  if (!m_connected) return;
  mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1, retain);
}

void MqttClient::subscribe(const QString &filter) {
  if (m_connected) mosquitto_subscribe(m_mosq, nullptr, filter.toUtf8().constData(), 1);
}

void MqttClient::unsubscribe(const QString &filter) {
  if (m_connected) mosquitto_unsubscribe(m_mosq, nullptr, filter.toUtf8().constData());
}

void MqttClient::stop(int waitMs) {
  if (!m_thread.joinable()) return;
  if (m_connected) mosquitto_disconnect(m_mosq);
  // The thread ends once the DISCONNECT has gone out and the socket is closed, or
  // after the wait.
  {
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_connected.load(); });
  }
  m_stopping = true;
  m_wake.notify_all();
  m_thread.join();
}

void MqttClient::networkLoop() {
  const QByteArray host = m_settings.host.toUtf8();
  bool first = true;
  while (!m_stopping) {
    int rc = first ? mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, m_settings.keepAliveS)
                   : mosquitto_reconnect_async(m_mosq);
    first = false;
    while (rc == MOSQ_ERR_SUCCESS && !m_stopping) rc = mosquitto_loop(m_mosq, LoopSliceMs, 1);
    const QString reason = errorText(rc);
    {
      std::lock_guard lock(m_wakeMutex);
      m_connected = false;
    }
    m_wake.notify_all();
    if (m_stopping) break;
    if (!m_refusalReported.exchange(false))
      QMetaObject::invokeMethod(
          this, [this, reason] { emit disconnected(reason); }, Qt::QueuedConnection);
    const int waitMs = m_retryMs;
    m_retryMs = std::min(waitMs * 2, LongestRetryMs);
    if (!waitBeforeRetry(waitMs)) break;
  }
}

bool MqttClient::waitBeforeRetry(int ms) {
  std::unique_lock lock(m_wakeMutex);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void MqttClient::onConnect(mosquitto *, void *client, int rc) {
  auto *self = static_cast<MqttClient *>(client);
  if (rc != 0) {
    // The broker refused (wrong password, say): the loop sees the closed socket and waits.
    const QString reason = QString::fromUtf8(mosquitto_connack_string(rc));
    self->m_refusalReported = true;
    QMetaObject::invokeMethod(
        self, [self, reason] { emit self->disconnected(reason); }, Qt::QueuedConnection);
    return;
  }
  self->m_connected = true;
  self->m_retryMs = FirstRetryMs;
  QMetaObject::invokeMethod(
      self, [self] { emit self->connected(); }, Qt::QueuedConnection);
}

void MqttClient::onDisconnect(mosquitto *, void *client, int) {
  auto *self = static_cast<MqttClient *>(client);
  {
    std::lock_guard lock(self->m_wakeMutex);
    self->m_connected = false;
  }
  self->m_wake.notify_all();
}

void MqttClient::onMessage(mosquitto *, void *client, const mosquitto_message *message) {
  auto *self = static_cast<MqttClient *>(client);
  const QString topic = QString::fromUtf8(message->topic);
  const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
  const bool retained = message->retain;
  QMetaObject::invokeMethod(
      self, [self, topic, payload, retained] { emit self->messageReceived(topic, payload, retained); },
      Qt::QueuedConnection);
}
