#include "mqttclient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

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

using bridgetext::tr;

QString errorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

// The broker's answer to the login, rc being an MQTT 5 reason code.
QString loginRefusal(int rc, bool withUser) {
  const QString broker = QString::fromUtf8(mosquitto_reason_string(rc));
  if (rc != MQTT_RC_BAD_USERNAME_OR_PASSWORD && rc != MQTT_RC_NOT_AUTHORIZED) return broker;
  if (!withUser) return tr("the broker wants a user name and a password: %1").arg(broker);
  return tr("the broker refused the user name or the password: %1").arg(broker);
}

}  // namespace

MqttClient::MqttClient(QObject *parent) : QObject(parent) {
  initialiseLibrary();
  m_mosq = mosquitto_new(nullptr, true, this);
  mosquitto_threaded_set(m_mosq, true);
  mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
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
  m_settings = settings;
  if (settings.tls && !setUpTls(error)) return false;
  if (!settings.username.isEmpty()) {
    const int rc = mosquitto_username_pw_set(m_mosq, settings.username.toUtf8().constData(),
                                             settings.password.isEmpty() ? nullptr : settings.password.constData());
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = bridgetext::tr("The user name %1 cannot be used: %2").arg(settings.username, errorText(rc));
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
  if (m_connected)
    mosquitto_subscribe_v5(m_mosq, nullptr, filter.toUtf8().constData(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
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
    m_verifyError = X509_V_OK;
    int rc = first ? mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, m_settings.keepAliveS)
                   : mosquitto_reconnect_async(m_mosq);
    first = false;
    while (rc == MOSQ_ERR_SUCCESS && !m_stopping) rc = mosquitto_loop(m_mosq, LoopSliceMs, 1);
    const QString reason = failureReason(rc);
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

// The bridge's own TLS context: the same checks libmosquitto makes (the chain up to the
// CA given or the system's, the host name or address of the broker's URL), done by
// OpenSSL, which tells the first fault it found, so that the log can name it.
bool MqttClient::setUpTls(QString *error) {
  const QString &caFile = m_settings.caFile;
  if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable()) {
    *error = bridgetext::tr("The CA file %1 cannot be read.").arg(caFile);
    return false;
  }
  SSL_CTX *context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    *error = bridgetext::tr("TLS cannot be set up with %1: %2").arg(caFile, errorText(MOSQ_ERR_TLS));
    return false;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  const QByteArray caPath = caFile.toLocal8Bit();
  const bool loaded = caPath.isEmpty() ? SSL_CTX_set_default_verify_paths(context) == 1
                                       : SSL_CTX_load_verify_locations(context, caPath.constData(), nullptr) == 1;
  if (!loaded) {
    SSL_CTX_free(context);
    *error = bridgetext::tr("TLS cannot be set up with %1: %2").arg(caFile, bridgetext::tr("it holds no certificate"));
    return false;
  }
  X509_VERIFY_PARAM *check = SSL_CTX_get0_param(context);
  const QByteArray host = m_settings.host.toUtf8();
  if (X509_VERIFY_PARAM_set1_ip_asc(check, host.constData()) != 1) {
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(check, host.constData(), size_t(host.size()));
  }
  SSL_CTX_set_app_data(context, this);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &MqttClient::onVerify);
  // libmosquitto takes a reference of its own, and uses the context as it is.
  mosquitto_int_option(m_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
  const int rc = mosquitto_void_option(m_mosq, MOSQ_OPT_SSL_CTX, context);
  SSL_CTX_free(context);
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = bridgetext::tr("TLS cannot be set up with %1: %2").arg(caFile, errorText(rc));
    return false;
  }
  return true;
}

int MqttClient::onVerify(int preverifyOk, X509_STORE_CTX *store) {
  if (preverifyOk == 1) return 1;
  const auto *ssl = static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto *self = static_cast<MqttClient *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  int none = X509_V_OK;
  self->m_verifyError.compare_exchange_strong(none, X509_STORE_CTX_get_error(store));
  return 0;
}

// Why a connection could not be made or was lost: the fault in the broker's
// certificate when its check failed, libmosquitto's text otherwise.
QString MqttClient::failureReason(int rc) const {
  const int fault = m_verifyError;
  switch (fault) {
    case X509_V_OK:
      return errorText(rc);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return bridgetext::tr("the broker's certificate is for another host name than %1").arg(m_settings.host);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
      if (m_settings.caFile.isEmpty())
        return bridgetext::tr("the broker's certificate is not signed by a CA of the system");
      return bridgetext::tr("the broker's certificate is not signed by the CA of %1").arg(m_settings.caFile);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return bridgetext::tr("the broker's certificate has expired");
    default:
      return bridgetext::tr("the broker's certificate is not accepted: %1")
          .arg(QString::fromUtf8(X509_verify_cert_error_string(fault)));
  }
}

void MqttClient::onConnect(mosquitto *, void *client, int rc) {
  auto *self = static_cast<MqttClient *>(client);
  if (rc != 0) {
    // The broker refused (wrong password, say): the loop sees the closed socket and waits.
    const QString reason = loginRefusal(rc, !self->m_settings.username.isEmpty());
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
