#pragma once
// The MQTT bridge: makes the box a device of the broker and of Home Assistant.
//
// It publishes the bridge's state (with the broker's last will "offline"), the box's
// availability, its states and the Home Assistant discovery documents, all retained,
// again after every reconnection, every box that becomes usable and every
// "online" of Home Assistant's status topic. It takes commands from the box's topics
// (bridgecommand.h): each is checked before a byte goes to the box, and a refused one
// is answered on the box's error topic and logged. One command reaches the box at a
// time; a key stays pressed for its hold while the event loop runs on, and the next
// command waits for its release; at most MaxWaitingCommands wait, more are refused. A
// retained command is never carried out: it is cleared at the broker and refused. A
// key is released however the bridge stops.
//
// Beside the box, the bridge tells of itself below its own topics (bridgetopics.h): its
// state with the last will, a retained info document (version, boxes, settings without
// secrets) and a health document (uptime, commands carried out and refused,
// reconnections), updated once a minute. It reads its own retained documents back: a
// discovery document naming components the configuration no longer has gets them
// removed, and the per-entity documents of earlier versions are cleared.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>

#include "bridgecommand.h"
#include "bridgeconfig.h"
#include "bridgetopics.h"

class BoxFollower;
class MqttClient;

class Bridge : public QObject {
  Q_OBJECT

 public:
  // Commands that may wait for a box while it carries one out.
  static constexpr int MaxWaitingCommands = 32;
  static constexpr int HealthIntervalMs = 60000;

  Bridge(const BridgeConfig &config, BoxFollower &box, MqttClient &mqtt, QTextStream &log, QObject *parent = nullptr);

  // Opens the box plugged in now; the broker connection runs already or follows.
  void start();
  // Releases a held key, tells the broker that the bridge and the box go offline and
  // closes the connection. Returns whether a key was held (and has been released).
  bool stop();

  const BridgeTopics &topics() const { return m_topics; }

 private:
  struct Pending {
    bridgecommand::Command command;
    QString topic;
    QByteArray payload;
  };

  void onConnected();
  void onDisconnected(const QString &reason);
  void onMessage(const QString &topic, const QByteArray &payload, bool retained);
  void onBoxReady();
  void onBoxLost();

  void followBoxTopics();
  void publishEverything();
  void publishDiscovery(const QMap<QString, QString> &removed = {});
  void publishStates();
  void publishAvailability();
  void publishState(const QString &subtopic, const QByteArray &value);
  void publishInfo();
  void publishHealth();
  void publishJson(const QString &topic, const QJsonObject &document);
  void reviewDiscovery(const QByteArray &payload);
  void clearEntityDocument(const QString &topic, const QByteArray &payload);
  bool isEntityDocument(const QString &topic) const;

  void recallAddress(const QByteArray &payload);
  void take(const QString &topic, const QByteArray &payload, bool retained);
  void refuse(const QString &topic, const QByteArray &payload, const QString &reason);
  void runNext();
  // False when the command was refused after all.
  bool execute(const Pending &pending);
  void hold(int ms, std::function<void()> afterRelease);
  void release();
  void pressSwitch(const QString &objectId, bool on, const std::function<void()> &press);

  BridgeConfig m_config;
  BoxFollower &m_box;
  MqttClient &m_mqtt;
  QTextStream &m_log;
  BridgeTopics m_topics;
  QStringList m_followedFilters;  // the box's topics subscribed to
  std::deque<Pending> m_queue;
  QTimer m_holdTimer;
  std::function<void()> m_afterRelease;
  std::map<QString, QByteArray> m_switchStates;  // object id -> "ON"/"OFF", as last sent
  bool m_addressKnown = false;                   // sent by the bridge, or recalled from the broker
  bool m_brokerUp = false;                       // connected, as this thread has heard
  QTimer m_healthTimer;
  QTimer m_discoveryAgain;  // one more publication of the discovery document, soon
  QElapsedTimer m_sinceStart;
  int m_connections = 0;
  int m_commandsDone = 0;
  int m_commandsRefused = 0;
  bool m_stopped = false;
};
