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

#include <QByteArray>
#include <QObject>
#include <QString>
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
  void publishDiscovery();
  void publishStates();
  void publishAvailability();
  void publishState(const QString &subtopic, const QByteArray &value);

  void recallAddress(const QByteArray &payload);
  void take(const QString &topic, const QByteArray &payload, bool retained);
  void refuse(const QString &topic, const QByteArray &payload, const QString &reason);
  void runNext();
  void execute(const Pending &pending);
  void hold(int ms, std::function<void()> afterRelease);
  void release();
  void pressSwitch(const QString &objectId, bool on, const std::function<void()> &press);

  BridgeConfig m_config;
  BoxFollower &m_box;
  MqttClient &m_mqtt;
  QTextStream &m_log;
  BridgeTopics m_topics;
  QString m_followedFilter;  // the box topics subscribed to
  std::deque<Pending> m_queue;
  QTimer m_holdTimer;
  std::function<void()> m_afterRelease;
  std::map<QString, QByteArray> m_switchStates;  // object id -> "ON"/"OFF", as last sent
  bool m_addressKnown = false;                   // sent by the bridge, or recalled from the broker
  bool m_brokerUp = false;                       // connected, as this thread has heard
  bool m_stopped = false;
};
