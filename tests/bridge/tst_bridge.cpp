// The MQTT bridge end to end: the real zuvanto-ctl bridge as a child process, a real
// Mosquitto broker on 127.0.0.1, simulated boxes on a bus folder, and a client that
// plays Home Assistant.

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <memory>

#include "boxsimulator.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "testsupport.h"

namespace {

const QByteArray kHandshake = QByteArray("*D") + "*V" + "*c?" + "*E?";
constexpr int BoundMs = 20000;  // a wait that only ends by failing when something hangs

// The entities the tests' configuration names.
const QByteArray kEntities =
    "# what Home Assistant shows\n"
    "button = 4 0 Hall light on\n"
    "button = 9 3\n"
    "easywave-switch = 4 0 1 Hall light\n"
    "infrared-switch = 1 1 0 Desk lamp\n";

QJsonObject json(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

}  // namespace

class TestBridge : public QObject {
  Q_OBJECT

  QTemporaryDir root;
  QString bus;
  std::unique_ptr<MosquittoBroker> broker;
  QList<std::shared_ptr<BoxSimulator>> boxes;
  int runs = 0;
  // Every run has topic and discovery prefixes of its own, so that the retained
  // messages of earlier runs do not count.
  QString prefix;
  QString discoveryPrefix;

  std::shared_ptr<BoxSimulator> plugIn(BoxSimOptions options = {}) {
    auto box = std::make_shared<BoxSimulator>(options);
    QString error;
    if (!box->plugIn(bus, QStringLiteral("SIM1"), &error)) qWarning("%s", qPrintable(error));
    boxes.append(box);
    return box;
  }

  QString topic(const QString &subtopic) const { return prefix + QStringLiteral("/sim1/") + subtopic; }
  QString bridgeState() const { return prefix + QStringLiteral("/bridge/state"); }

  // Starts the bridge on the bus folder with the configuration text and the options.
  void startBridge(QProcess &process, const QByteArray &config, const QStringList &options = {},
                   MosquittoBroker *on = nullptr) {
    ++runs;
    prefix = QStringLiteral("t%1").arg(runs);
    discoveryPrefix = QStringLiteral("ha%1").arg(runs);
    const QString configFile = root.filePath(QStringLiteral("bridge%1.conf").arg(runs));
    QVERIFY(writeFile(configFile, "broker = " + (on ? on : broker.get())->url().toUtf8() +
                                      "\ntopic-prefix = " + prefix.toUtf8() +
                                      "\ndiscovery-prefix = " + discoveryPrefix.toUtf8() + "\n" + config));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(builtProgramDir() + QStringLiteral("/zuvanto-ctl"),
                  QStringList{QStringLiteral("--usb-bus"), bus, QStringLiteral("bridge"), QStringLiteral("--config"),
                              configFile} +
                      options);
    QVERIFY(process.waitForStarted(BoundMs));
  }

  // Ends the bridge as systemd does (SIGTERM); its exit code.
  static int stopBridge(QProcess &process) {
    process.terminate();
    if (!process.waitForFinished(BoundMs)) {
      process.kill();
      process.waitForFinished(BoundMs);
      return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  }

  // Waits until the bridge has logged the line.
  static void expectInLog(QProcess &bridge, const QString &line) {
    QString log;
    QTRY_VERIFY2_WITH_TIMEOUT((log += QString::fromUtf8(bridge.readAllStandardError())).contains(line),
                              qPrintable(log + QStringLiteral("-- expected: ") + line), BoundMs);
  }

  // A client as Home Assistant: it listens to everything.
  std::unique_ptr<MqttTestClient> homeAssistant(MosquittoBroker *on = nullptr, const MqttLogin &login = {}) {
    auto client = std::make_unique<MqttTestClient>();
    if (!client->connect((on ? on : broker.get())->port(), login) || !client->subscribe(QStringLiteral("#")))
      return nullptr;
    return client;
  }

  bool waitUntilOnline(MqttTestClient &client) {
    return client.waitFor(bridgeState(), QByteArray("online"), BoundMs) &&
           client.waitFor(topic("availability"), QByteArray("online"), BoundMs);
  }

  // The bridge's documents, as Home Assistant has them (the last of each topic).
  QMap<QString, QJsonObject> discoveryDocuments(const MqttTestClient &client) const {
    QMap<QString, QJsonObject> documents;
    for (const MqttMessage &message : client.lastUnder(discoveryPrefix + u'/')) {
      if (message.topic.endsWith(QStringLiteral("/config"))) documents.insert(message.topic, json(message.payload));
    }
    return documents;
  }

  // Whole expected documents: DEVICE, AVAILABILITY, BRIDGE_ONLY, PREFIX and ID stand for
  // what every document of the run holds.
  QJsonObject expectedDocument(QByteArray text) const {
    text.replace(
        "DEVICE",
        R"({"identifiers":["zuvanto_sim1"],"name":"Zuvanto for EasyWave","model":"Zuvanto","sw_version":"V1.7"})");
    text.replace("AVAILABILITY", R"([{"topic":"PREFIX/bridge/state"},{"topic":"PREFIX/sim1/availability"}])");
    text.replace("BRIDGE_ONLY", R"([{"topic":"PREFIX/bridge/state"}])");
    text.replace("PREFIX", prefix.toUtf8());
    return json(text);
  }

 private slots:
  void initTestCase() {
    QVERIFY(root.isValid());
    bus = root.filePath(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
    broker = std::make_unique<MosquittoBroker>();
    QString error;
    QVERIFY2(broker->start(&error), qPrintable(error));
  }

  void cleanup() {
    boxes.clear();  // unplugs them
    QDir(bus).removeRecursively();
    QDir().mkpath(bus);
  }

  // --- what Home Assistant finds ---------------------------------------------------

  void discovery_data() {
    QTest::addColumn<QString>("document");  // below <discovery prefix>/
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("named button") << "button/zuvanto_sim1/ew_4_0/config"
                                  << QByteArray(R"({"name":"Hall light on","unique_id":"zuvanto_sim1_ew_4_0",
        "object_id":"zuvanto_sim1_ew_4_0","command_topic":"PREFIX/sim1/easywave/4/0/press","payload_press":"PRESS",
        "enabled_by_default":true,"device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("button named without a name")
        << "button/zuvanto_sim1/ew_9_3/config"
        << QByteArray(R"({"name":"EasyWave channel 9 button 3","unique_id":"zuvanto_sim1_ew_9_3",
        "object_id":"zuvanto_sim1_ew_9_3","command_topic":"PREFIX/sim1/easywave/9/3/press","payload_press":"PRESS",
        "enabled_by_default":true,"device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("last button, disabled")
        << "button/zuvanto_sim1/ew_15_1/config" << QByteArray(R"({"name":"EasyWave channel 15 button 1",
        "unique_id":"zuvanto_sim1_ew_15_1","object_id":"zuvanto_sim1_ew_15_1",
        "command_topic":"PREFIX/sim1/easywave/15/1/press","payload_press":"PRESS","enabled_by_default":false,
        "device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("EasyWave switch") << "switch/zuvanto_sim1/switch_ew_4_0_1/config"
                                     << QByteArray(R"({"name":"Hall light","unique_id":"zuvanto_sim1_switch_ew_4_0_1",
        "object_id":"zuvanto_sim1_switch_ew_4_0_1","command_topic":"PREFIX/sim1/switch/ew_4_0_1/set",
        "state_topic":"PREFIX/sim1/switch/ew_4_0_1/state","payload_on":"ON","payload_off":"OFF","optimistic":true,
        "device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("infrared switch") << "switch/zuvanto_sim1/switch_ir_1_1_0/config"
                                     << QByteArray(R"({"name":"Desk lamp","unique_id":"zuvanto_sim1_switch_ir_1_1_0",
        "object_id":"zuvanto_sim1_switch_ir_1_1_0","command_topic":"PREFIX/sim1/switch/ir_1_1_0/set",
        "state_topic":"PREFIX/sim1/switch/ir_1_1_0/state","payload_on":"ON","payload_off":"OFF","optimistic":true,
        "device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("extra contact") << "button/zuvanto_sim1/extra_contact/config"
                                   << QByteArray(R"({"name":"Extra contact","unique_id":"zuvanto_sim1_extra_contact",
        "object_id":"zuvanto_sim1_extra_contact","command_topic":"PREFIX/sim1/extra_contact/press",
        "payload_press":"PRESS","device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("switch time") << "number/zuvanto_sim1/switch_time/config"
                                 << QByteArray(R"({"name":"Switch time","unique_id":"zuvanto_sim1_switch_time",
        "object_id":"zuvanto_sim1_switch_time","command_topic":"PREFIX/sim1/switch_time/set",
        "state_topic":"PREFIX/sim1/switch_time/state","min":100,"max":10000,"step":100,"unit_of_measurement":"ms",
        "mode":"box","entity_category":"config","device":DEVICE,"availability":AVAILABILITY,
        "availability_mode":"all"})");
    QTest::newRow("infrared address") << "select/zuvanto_sim1/infrared_address/config"
                                      << QByteArray(R"({"name":"Infrared address",
        "unique_id":"zuvanto_sim1_infrared_address","object_id":"zuvanto_sim1_infrared_address",
        "command_topic":"PREFIX/sim1/infrared_address/set","state_topic":"PREFIX/sim1/infrared_address/state",
        "options":["1","2","3","4"],"entity_category":"config","device":DEVICE,"availability":AVAILABILITY,
        "availability_mode":"all"})");
    QTest::newRow("compatible mode") << "switch/zuvanto_sim1/compatible_mode/config"
                                     << QByteArray(R"({"name":"Compatible mode",
        "unique_id":"zuvanto_sim1_compatible_mode","object_id":"zuvanto_sim1_compatible_mode",
        "command_topic":"PREFIX/sim1/compatible_mode/set","state_topic":"PREFIX/sim1/compatible_mode/state",
        "payload_on":"ON","payload_off":"OFF","entity_category":"config","device":DEVICE,
        "availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("firmware") << "sensor/zuvanto_sim1/firmware/config"
                              << QByteArray(R"({"name":"Firmware version","unique_id":"zuvanto_sim1_firmware",
        "object_id":"zuvanto_sim1_firmware","state_topic":"PREFIX/sim1/firmware","entity_category":"diagnostic",
        "device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("device text") << "sensor/zuvanto_sim1/device_text/config"
                                 << QByteArray(R"({"name":"Device text","unique_id":"zuvanto_sim1_device_text",
        "object_id":"zuvanto_sim1_device_text","state_topic":"PREFIX/sim1/device_text",
        "entity_category":"diagnostic","device":DEVICE,"availability":AVAILABILITY,"availability_mode":"all"})");
    QTest::newRow("connectivity") << "binary_sensor/zuvanto_sim1/connectivity/config"
                                  << QByteArray(R"({"name":"Connection","unique_id":"zuvanto_sim1_connectivity",
        "object_id":"zuvanto_sim1_connectivity","state_topic":"PREFIX/sim1/availability","payload_on":"online",
        "payload_off":"offline","device_class":"connectivity","entity_category":"diagnostic","device":DEVICE,
        "availability":BRIDGE_ONLY,"availability_mode":"all"})");
  }

  // The box's text is code page 1252; MQTT payloads and names are UTF-8.
  void deviceTextOfCodePage1252IsPublishedAsUtf8() {
    BoxSimOptions options;
    options.identification = "Zuvanto Emu \xC4 \x80 \x84";
    plugIn(options);
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    QTRY_COMPARE_WITH_TIMEOUT(client->last(topic("device_text")).value_or("(none)"),
                              QStringLiteral("Zuvanto Emu Ä € „").toUtf8(), BoundMs);
  }

  // Every document is retained and published again when Home Assistant says it is
  // back (its birth message); the states with it.
  void discovery() {
    QFETCH(QString, document);
    QFETCH(QByteArray, expected);
    plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    // 62 EasyWave buttons, two switches, the extra contact, switch time, address,
    // compatible mode and three diagnostic entities.
    constexpr int DocumentCount = 62 + 2 + 4 + 3;
    QTRY_COMPARE_WITH_TIMEOUT(discoveryDocuments(*client).size(), DocumentCount, BoundMs);
    QCOMPARE(discoveryDocuments(*client).value(discoveryPrefix + u'/' + document), expectedDocument(expected));
    QCOMPARE(client->last(topic("firmware")).value_or("(none)"), QByteArray("V1.7"));
    QCOMPARE(client->last(topic("device_text")).value_or("(none)"), QByteArray("Zuvanto for EasyWave"));
    QCOMPARE(client->last(topic("switch_time/state")).value_or("(none)"), QByteArray("1000"));
    QCOMPARE(client->last(topic("compatible_mode/state")).value_or("(none)"), QByteArray("OFF"));
    // Published before the compatible mode when known; the box is never asked for it.
    QVERIFY(!client->last(topic("infrared_address/state")));

    // A client that subscribes only now gets the same documents from the broker's store.
    auto late = homeAssistant();
    QVERIFY(late);
    QTRY_COMPARE_WITH_TIMEOUT(discoveryDocuments(*late), discoveryDocuments(*client), BoundMs);
    for (const MqttMessage &message : late->lastUnder(discoveryPrefix + u'/')) QVERIFY(message.retained);

    client->clear();
    QVERIFY(client->publish(discoveryPrefix + QStringLiteral("/status"), "online"));
    QTRY_COMPARE_WITH_TIMEOUT(discoveryDocuments(*client).size(), DocumentCount, BoundMs);
    QCOMPARE(discoveryDocuments(*client).value(discoveryPrefix + u'/' + document), expectedDocument(expected));
    QVERIFY(client->waitFor(topic("firmware"), QByteArray("V1.7"), BoundMs));
    QCOMPARE(stopBridge(bridge), 0);
  }

  // --- commands reaching the box -----------------------------------------------------

  void commands_data() {
    QTest::addColumn<QString>("command");  // below <prefix>/sim1/
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");  // what the box receives after its handshake
    QTest::addColumn<QString>("state");    // the state topic that follows, if any
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("EasyWave button") << "easywave/4/0/press" << QByteArray("PRESS") << QByteArray("*t\x04\x00**", 6)
                                     << "" << QByteArray();
    QTest::newRow("last EasyWave button")
        << "easywave/15/1/press" << QByteArray("PRESS") << QByteArray("*t\x0F\x01**", 6) << "" << QByteArray();
    QTest::newRow("infrared key") << "infrared/3/17/press" << QByteArray("PRESS") << QByteArray("*i\x0E\x11**", 6) << ""
                                  << QByteArray();
    QTest::newRow("extra contact") << "extra_contact/press" << QByteArray("PRESS") << QByteArray("*e**") << ""
                                   << QByteArray();
    QTest::newRow("EasyWave switch on") << "switch/ew_4_0_1/set" << QByteArray("ON") << QByteArray("*t\x04\x00**", 6)
                                        << "switch/ew_4_0_1/state" << QByteArray("ON");
    QTest::newRow("EasyWave switch off") << "switch/ew_4_0_1/set" << QByteArray("OFF") << QByteArray("*t\x04\x01**", 6)
                                         << "switch/ew_4_0_1/state" << QByteArray("OFF");
    QTest::newRow("infrared switch on") << "switch/ir_1_1_0/set" << QByteArray("ON") << QByteArray("*i\x0C\x01**", 6)
                                        << "switch/ir_1_1_0/state" << QByteArray("ON");
    QTest::newRow("infrared switch off") << "switch/ir_1_1_0/set" << QByteArray("OFF") << QByteArray("*i\x0C\x00**", 6)
                                         << "switch/ir_1_1_0/state" << QByteArray("OFF");
    QTest::newRow("switch time") << "switch_time/set" << QByteArray("2500") << QByteArray("*E\x19")
                                 << "switch_time/state" << QByteArray("2500");
    QTest::newRow("switch time as a float")
        << "switch_time/set" << QByteArray("500.0") << QByteArray("*E\x05") << "switch_time/state" << QByteArray("500");
    QTest::newRow("infrared address") << "infrared_address/set" << QByteArray("3") << QByteArray("*a\x0E")
                                      << "infrared_address/state" << QByteArray("3");
    QTest::newRow("compatible mode on") << "compatible_mode/set" << QByteArray("ON") << QByteArray("*c\x01")
                                        << "compatible_mode/state" << QByteArray("ON");
  }

  void commands() {
    QFETCH(QString, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);
    QFETCH(QString, state);
    QFETCH(QByteArray, value);
    auto box = plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    const int before = client->size();
    QVERIFY(client->publish(topic(command), payload));
    QVERIFY(box->waitForReceived(int(kHandshake.size() + wire.size()), BoundMs));
    if (!state.isEmpty()) {
      const auto message = client->waitFor(topic(state), value, BoundMs, before);
      QVERIFY(message);
    }
    // The release of a key comes after its hold; what comes after the bridge ended is all.
    QVERIFY(box->waitForReceived(int(kHandshake.size() + wire.size()), BoundMs));
    QCOMPARE(stopBridge(bridge), 0);
    QCOMPARE(box->received(), kHandshake + wire);
    QVERIFY(!client->waitFor(topic("error"), std::nullopt, 0));
  }

  // --- commands refused ---------------------------------------------------------------

  void refused_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("retained");  // "": live; "at start": found retained; "live": retained while running
    QTest::addColumn<QString>("error");
    QTest::newRow("button 2 of channel 15") << "easywave/15/2/press" << QByteArray("PRESS") << ""
                                            << "The box has no EasyWave button 2 on channel 15.";
    QTest::newRow("channel 16") << "easywave/16/0/press" << QByteArray("PRESS") << ""
                                << "The box has no EasyWave button 0 on channel 16.";
    QTest::newRow("channel with a sign") << "easywave/-4/0/press" << QByteArray("PRESS") << ""
                                         << "The box has no EasyWave button 0 on channel -4.";
    QTest::newRow("wrong press payload") << "easywave/4/0/press" << QByteArray("press") << ""
                                         << "A key takes the payload PRESS, not \"press\".";
    QTest::newRow("infrared address 5") << "infrared/5/1/press" << QByteArray("PRESS") << ""
                                        << "The infrared address must be 1 to 4, not 5.";
    QTest::newRow("infrared code 64") << "infrared/1/64/press" << QByteArray("PRESS") << ""
                                      << "The infrared code must be 0 to 63, not 64.";
    QTest::newRow("switch time 150") << "switch_time/set" << QByteArray("150") << ""
                                     << "The switch time must be 100 to 10000 ms in steps of 100, not \"150\".";
    QTest::newRow("switch time 10100") << "switch_time/set" << QByteArray("10100") << ""
                                       << "The switch time must be 100 to 10000 ms in steps of 100, not \"10100\".";
    QTest::newRow("switch time not a number")
        << "switch_time/set" << QByteArray("1e3") << ""
        << "The switch time must be 100 to 10000 ms in steps of 100, not \"1e3\".";
    QTest::newRow("address 0") << "infrared_address/set" << QByteArray("0") << ""
                               << "The infrared address must be 1 to 4, not \"0\".";
    QTest::newRow("compatible maybe") << "compatible_mode/set" << QByteArray("maybe") << ""
                                      << "A switch takes the payload ON or OFF, not \"maybe\".";
    QTest::newRow("switch not configured") << "switch/ew_9_0_1/set" << QByteArray("ON") << ""
                                           << "No switch ew_9_0_1 is configured.";
    QTest::newRow("switch payload") << "switch/ir_1_1_0/set" << QByteArray("on") << ""
                                    << "A switch takes the payload ON or OFF, not \"on\".";
    QTest::newRow("no flashing") << "firmware/set" << QByteArray("Zuvanto V1.9.hex") << ""
                                 << "firmware/set is no command of the bridge.";
    QTest::newRow("no bootloader") << "bootloader/press" << QByteArray("PRESS") << ""
                                   << "bootloader/press is no command of the bridge.";
    // A payload is quoted by its first 64 bytes and its length, not sent back whole to
    // every subscriber.
    QTest::newRow("payload of 1 MiB") << "easywave/4/0/press" << QByteArray(1 << 20, 'x') << ""
                                      << "A key takes the payload PRESS, not \"" + QString(64, u'x') + "…\".";
    // The broker hands a retained command to every client that subscribes; one
    // published while the bridge is subscribed arrives retained as well (MQTT 5's
    // "retain as published"). Either way it is cleared at the broker, refused once,
    // and nothing reaches the box.
    QTest::newRow("retained command found at start") << "easywave/4/0/press" << QByteArray("PRESS") << "at start"
                                                     << "A retained command is not carried out.";
    QTest::newRow("retained command while running") << "extra_contact/press" << QByteArray("PRESS") << "live"
                                                    << "A retained command is not carried out.";
  }

  // Refused before a byte goes to the box: answered on the error topic and logged.
  void refused() {
    QFETCH(QString, command);
    QFETCH(QByteArray, payload);
    QFETCH(QString, retained);
    QFETCH(QString, error);
    auto box = plugIn();
    auto client = homeAssistant();
    QVERIFY(client);
    QProcess bridge;
    // The next run's prefix: the retained command waits there for the bridge.
    const QString nextPrefix = QStringLiteral("t%1").arg(runs + 1);
    if (retained == u"at start")
      QVERIFY(client->publish(nextPrefix + QStringLiteral("/sim1/") + command, payload, true));
    startBridge(bridge, kEntities);
    QVERIFY(waitUntilOnline(*client));
    if (retained != u"at start") QVERIFY(client->publish(topic(command), payload, retained == u"live"));
    const auto answer = client->waitFor(topic("error"), std::nullopt, BoundMs);
    QVERIFY(answer);
    QCOMPARE(json(answer->payload), (QJsonObject{{"topic", topic(command)},
                                                 {"payload", QString::fromLatin1(payload.left(64))},
                                                 {"payload_bytes", payload.size()},
                                                 {"error", error}}));
    // The bridge clears a retained command with an empty retained message.
    if (!retained.isEmpty()) QVERIFY(client->waitFor(topic(command), QByteArray(), BoundMs));
    QCOMPARE(stopBridge(bridge), 0);
    QCOMPARE(box->received(), kHandshake);
    QCOMPARE(client->count(topic("error")), 1);
    const QString log = QString::fromUtf8(bridge.readAllStandardError());
    QCOMPARE(log.count(QStringLiteral("Refused ")), 1);
    QVERIFY2(log.contains(QStringLiteral("Refused %1: %2\n").arg(topic(command), error)), qPrintable(log));
    if (retained.isEmpty()) return;
    // Gone from the broker: a client that subscribes now gets nothing for the topic
    // before the message published after its subscription.
    auto late = homeAssistant();
    QVERIFY(late);
    QVERIFY(client->publish(topic("marker"), "after"));
    QVERIFY(late->waitFor(topic("marker"), QByteArray("after"), BoundMs));
    QCOMPARE(late->count(topic(command)), 0);
  }

  // At most 32 commands wait for a box while it carries one out (here the extra
  // contact, held for 10 s); those beyond are refused at once.
  void commandsBeyondTheQueueRefused() {
    BoxSimOptions options;
    options.switchTime = 100;
    auto box = plugIn(options);
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    QVERIFY(client->publish(topic("extra_contact/press"), "PRESS"));
    QVERIFY(box->waitForReceived(int(kHandshake.size() + 2), BoundMs));
    for (int i = 0; i < 40; ++i) QVERIFY(client->publish(topic("easywave/4/0/press"), "PRESS"));
    QTRY_COMPARE_WITH_TIMEOUT(client->count(topic("error")), 8, BoundMs);
    const int mark = client->size();
    QCOMPARE(stopBridge(bridge), 128 + SIGTERM);
    QVERIFY(client->waitFor(bridgeState(), QByteArray("offline"), BoundMs, mark));
    // The waiting ones are dropped with the bridge's end, and the contact released.
    QCOMPARE(box->received(), kHandshake + "*e**");
    QCOMPARE(client->count(topic("error")), 8);
    const QJsonObject refusal{{"topic", topic("easywave/4/0/press")},
                              {"payload", "PRESS"},
                              {"payload_bytes", 5},
                              {"error", "32 commands wait for the box already; this one is not carried out."}};
    for (const MqttMessage &message : client->messages()) {
      if (message.topic == topic("error")) QCOMPARE(json(message.payload), refusal);
    }
  }

  // The box cannot be asked for its infrared address: the bridge publishes the one it
  // set, or the one it published before (retained at the broker), never a guess.
  void infraredAddressFromOwnRetainedState_data() {
    QTest::addColumn<QByteArray>("before");  // retained before the start; empty: none
    QTest::newRow("none") << QByteArray();
    QTest::newRow("address 3") << QByteArray("3");
    QTest::newRow("not an address") << QByteArray("7");
  }

  void infraredAddressFromOwnRetainedState() {
    QFETCH(QByteArray, before);
    plugIn();
    auto client = homeAssistant();
    QVERIFY(client);
    const QString nextPrefix = QStringLiteral("t%1").arg(runs + 1);
    if (!before.isEmpty())
      QVERIFY(client->publish(nextPrefix + QStringLiteral("/sim1/infrared_address/state"), before, true));
    QProcess bridge;
    startBridge(bridge, kEntities);
    QVERIFY(waitUntilOnline(*client));
    QVERIFY(client->waitFor(topic("compatible_mode/state"), std::nullopt, BoundMs));
    // Home Assistant's birth message: every state is published again, in order.
    const int mark = client->size();
    QVERIFY(client->publish(discoveryPrefix + QStringLiteral("/status"), "online"));
    QVERIFY(client->waitFor(topic("compatible_mode/state"), std::nullopt, BoundMs, mark));
    const auto address = client->waitFor(topic("infrared_address/state"), std::nullopt, 0, mark);
    if (before == "3") {
      QVERIFY(address);
      QCOMPARE(address->payload, QByteArray("3"));
    } else {
      QVERIFY(!address);
    }
    QCOMPARE(stopBridge(bridge), 0);
    if (!before.isEmpty()) QVERIFY(client->publish(topic("infrared_address/state"), {}, true));
  }

  // Stopped while the extra contact is held (its switch time is 10 s): the release goes
  // out before the bridge ends, with 128 + the signal's number as every command of
  // zuvanto-ctl that is ended during a hold, and both the bridge and the box are
  // offline.
  void releasedOnStop_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }

  void releasedOnStop() {
    QFETCH(int, signal);
    BoxSimOptions options;
    options.switchTime = 100;
    auto box = plugIn(options);
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    QVERIFY(client->publish(topic("extra_contact/press"), "PRESS"));
    QVERIFY(box->waitForReceived(int(kHandshake.size() + 2), BoundMs));
    QCOMPARE(::kill(pid_t(bridge.processId()), signal), 0);
    QVERIFY(bridge.waitForFinished(BoundMs));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), 128 + signal);
    QCOMPARE(box->received(), kHandshake + "*e**");
    QVERIFY(client->waitFor(bridgeState(), QByteArray("offline"), BoundMs));
    QVERIFY(client->waitFor(topic("availability"), QByteArray("offline"), BoundMs));
  }

  // --- the box and the broker come and go ---------------------------------------------

  void boxUnpluggedAndPluggedIn() {
    auto box = plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    int mark = client->size();
    box->unplug();
    QVERIFY(client->waitFor(topic("availability"), QByteArray("offline"), BoundMs, mark));
    QCOMPARE(client->last(bridgeState()).value_or("(none)"), QByteArray("online"));

    // Commands for a box that is not there are refused.
    QVERIFY(client->publish(topic("easywave/1/1/press"), "PRESS"));
    const auto answer = client->waitFor(topic("error"), std::nullopt, BoundMs, mark);
    QVERIFY(answer);
    QCOMPARE(json(answer->payload).value("error").toString(), QStringLiteral("The box is not connected."));

    mark = client->size();
    BoxSimOptions changed;
    changed.versionDigits = "0109";
    box->setOptions(changed);
    QString error;
    QVERIFY2(box->plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    QVERIFY(client->waitFor(topic("availability"), QByteArray("online"), BoundMs, mark));
    QVERIFY(client->waitFor(topic("firmware"), QByteArray("V1.9"), BoundMs, mark));
    const auto document = client->waitFor(discoveryPrefix + QStringLiteral("/sensor/zuvanto_sim1/firmware/config"),
                                          std::nullopt, BoundMs, mark);
    QVERIFY(document);
    QCOMPARE(json(document->payload)["device"].toObject()["sw_version"].toString(), QStringLiteral("V1.9"));

    box->clearReceived();
    QVERIFY(client->publish(topic("easywave/2/3/press"), "PRESS"));
    QVERIFY(box->waitForReceived(6, BoundMs));
    QCOMPARE(stopBridge(bridge), 0);
    QCOMPARE(box->received(), QByteArray("*t\x02\x03**", 6));
  }

  // Started without a box, the bridge is online with nothing to show; the box plugged in
  // later becomes its device.
  void boxPluggedInAfterStart() {
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(client->waitFor(bridgeState(), QByteArray("online"), BoundMs));
    QVERIFY(discoveryDocuments(*client).isEmpty());
    auto box = plugIn();
    QVERIFY(client->waitFor(topic("availability"), QByteArray("online"), BoundMs));
    QTRY_COMPARE_WITH_TIMEOUT(discoveryDocuments(*client).size(), 62 + 2 + 4 + 3, BoundMs);
    QCOMPARE(stopBridge(bridge), 0);
    QCOMPARE(box->received(), kHandshake);
  }

  // The broker goes away and comes back empty: the bridge connects again and publishes
  // its state, the discoveryPrefix documents and the box's states again.
  void brokerRestarted() {
    auto box = plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    client.reset();
    broker->stop();
    QString error;
    QVERIFY2(broker->start(&error), qPrintable(error));
    client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    QTRY_COMPARE_WITH_TIMEOUT(discoveryDocuments(*client).size(), 62 + 2 + 4 + 3, BoundMs);
    QVERIFY(client->waitFor(topic("firmware"), QByteArray("V1.7"), BoundMs));
    QVERIFY(client->publish(topic("easywave/4/0/press"), "PRESS"));
    QVERIFY(box->waitForReceived(int(kHandshake.size() + 6), BoundMs));
    QCOMPARE(stopBridge(bridge), 0);
    QCOMPARE(box->received(), kHandshake + QByteArray("*t\x04\x00**", 6));
    const QString log = QString::fromUtf8(bridge.readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("No connection to the broker")), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("Connected to the broker")), 2);
  }

  // --- logging in -------------------------------------------------------------------

  // The bridge logs in as "bridge"; Home Assistant watches as "zuvanto". A refused login
  // is logged with its cause, and tried again.
  void passwordFile_data() {
    QTest::addColumn<QByteArray>("known");     // the bridge's password as the broker knows it
    QTest::addColumn<QByteArray>("password");  // the password file's content; empty: no login
    QTest::addColumn<QString>("refusal");      // empty: accepted
    const QByteArray word("s3cret word");
    QTest::newRow("right password") << word << QByteArray("s3cret word\n") << "";
    QTest::newRow("right password, CRLF") << word << QByteArray("s3cret word\r\nignored\n") << "";
    QTest::newRow("right password without LF") << word << QByteArray("s3cret word") << "";
    QTest::newRow("wrong password") << word << QByteArray("s3cret\n")
                                    << "the broker refused the user name or the password: Not authorized";
    QTest::newRow("no login") << word << QByteArray() << "the broker wants a user name and a password: Not authorized";
    // Sent as the file holds it, not changed as text that is no UTF-8.
    QTest::newRow("Latin-1 password") << QByteArray("s3cret w\xf6rd") << QByteArray("s3cret w\xf6rd\n") << "";
  }

  void passwordFile() {
    QFETCH(QByteArray, known);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    const QString users = root.filePath(QStringLiteral("users"));
    QFile::remove(users);
    QVERIFY(MosquittoBroker::addUser(users, QStringLiteral("zuvanto"), "s3cret word"));
    QVERIFY(MosquittoBroker::addUser(users, QStringLiteral("bridge"), known));
    MosquittoBroker secured(BrokerOptions{users, {}, {}, {}, false});
    QString error;
    QVERIFY2(secured.start(&error), qPrintable(error));
    const QString passwordFile = root.filePath(QStringLiteral("password"));
    QVERIFY(writeFile(passwordFile, password));
    plugIn();
    QProcess bridge;
    const QByteArray login =
        password.isEmpty() ? QByteArray() : "username = bridge\npassword-file = " + passwordFile.toUtf8() + "\n";
    startBridge(bridge, login, {}, &secured);
    auto client = homeAssistant(&secured, {QStringLiteral("zuvanto"), QStringLiteral("s3cret word"), {}});
    QVERIFY(client);
    if (refusal.isEmpty()) {
      QVERIFY(waitUntilOnline(*client));
    } else {
      expectInLog(bridge,
                  QStringLiteral("No connection to the broker %1 (%2); trying again.\n").arg(secured.url(), refusal));
      QVERIFY(!client->last(bridgeState()));
    }
    QCOMPARE(stopBridge(bridge), 0);
  }

  // The broker's certificate is checked against the CA file given (or the system's CAs)
  // and the broker's host name or address; a certificate that fails is logged with the
  // cause.
  void tls_data() {
    QTest::addColumn<QString>("caFile");       // below tests/fixtures/; empty: the system's CAs
    QTest::addColumn<QString>("certificate");  // the broker's, below tests/fixtures/
    QTest::addColumn<QString>("refusal");      // empty: accepted
    QTest::newRow("test CA") << "webupdate/test-ca.pem"
                             << "webupdate/server"
                             << "";
    // The system's certificates do not know the test CA.
    QTest::newRow("system CAs") << ""
                                << "webupdate/server"
                                << "the broker's certificate is not signed by a CA of the system";
    // A certificate that signed nothing as the CA file.
    QTest::newRow("another CA") << "bridge/other-host.pem"
                                << "webupdate/server"
                                << "the broker's certificate is not signed by the CA of FIXTURES/bridge/other-host.pem";
    QTest::newRow("another host name") << "webupdate/test-ca.pem"
                                       << "bridge/other-host"
                                       << "the broker's certificate is for another host name than 127.0.0.1";
  }

  void tls() {
    QFETCH(QString, caFile);
    QFETCH(QString, certificate);
    QFETCH(QString, refusal);
    const QString fixtures = sourceDir() + QStringLiteral("/tests/fixtures/");
    MosquittoBroker secured(BrokerOptions{{},
                                          fixtures + certificate + QStringLiteral(".pem"),
                                          fixtures + certificate + QStringLiteral(".key"),
                                          fixtures + QStringLiteral("webupdate/test-ca.pem"),
                                          false});
    QString error;
    QVERIFY2(secured.start(&error), qPrintable(error));
    QVERIFY(secured.url().startsWith(QStringLiteral("mqtts://127.0.0.1:")));
    plugIn();
    QProcess bridge;
    const QByteArray caLine = caFile.isEmpty() ? QByteArray() : "ca-file = " + (fixtures + caFile).toUtf8() + "\n";
    startBridge(bridge, caLine, {}, &secured);
    if (refusal.isEmpty()) {
      auto client = homeAssistant(&secured, {{}, {}, fixtures + QStringLiteral("webupdate/test-ca.pem")});
      QVERIFY(client);
      QVERIFY(waitUntilOnline(*client));
    } else {
      expectInLog(bridge, QStringLiteral("No connection to the broker %1 (%2); trying again.\n")
                              .arg(secured.url(), QString(refusal).replace("FIXTURES/", fixtures)));
    }
    QCOMPARE(stopBridge(bridge), 0);
  }

  // --- wrong usage -------------------------------------------------------------------

  void wrongUsage_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("err");
    QTest::newRow("password on the command line")
        << QStringList{"--password", "x"} << QByteArray()
        << "zuvanto-ctl: A password is never given on the command line: use --password-file.\n";
    QTest::newRow("broker without scheme")
        << QStringList{"--broker", "localhost:1883"} << QByteArray()
        << "zuvanto-ctl: The broker must be given as mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not "
           "\"localhost:1883\".\n";
    QTest::newRow("CA file without TLS") << QStringList{"--ca-file", "ca.pem"} << QByteArray()
                                         << "zuvanto-ctl: A CA file needs an mqtts:// broker.\n";
    QTest::newRow("wildcard prefix") << QStringList{"--topic-prefix", "home/+"} << QByteArray()
                                     << "zuvanto-ctl: topic-prefix must be MQTT topic levels separated by \"/\", "
                                        "without \"+\", \"#\" or an empty level, not \"home/+\".\n";
    QTest::newRow("button the box lacks")
        << QStringList{} << QByteArray("button = 15 2\n")
        << "zuvanto-ctl: CONFIG, line 4: The box has no EasyWave button 2 on channel 15 (channels 0 to 15, buttons 0 "
           "to 3; channel 15: 0 and 1).\n";
    QTest::newRow("unknown key") << QStringList{} << QByteArray("# fine\nflash = yes\n")
                                 << "zuvanto-ctl: CONFIG, line 5: Unknown key flash.\n";
    QTest::newRow("password file missing")
        << QStringList{"--username", "u", "--password-file", "/nonexistent/password"} << QByteArray()
        << "zuvanto-ctl: The password file /nonexistent/password cannot be read: No such file or directory\n";
  }

  void wrongUsage() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, config);
    QFETCH(QString, err);
    auto box = plugIn();
    QProcess bridge;
    startBridge(bridge, config, options);
    QVERIFY(bridge.waitForFinished(BoundMs));
    QCOMPARE(bridge.exitCode(), 2);
    const QString configFile = root.filePath(QStringLiteral("bridge%1.conf").arg(runs));
    QCOMPARE(QString::fromUtf8(bridge.readAllStandardError()), QString(err).replace("CONFIG", configFile));
    QCOMPARE(box->received(), QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
