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
  QString bridgeState(const QString &id = QStringLiteral("house")) const {
    return prefix + QStringLiteral("/bridge/") + id + QStringLiteral("/state");
  }
  QString deviceDocument() const { return discoveryPrefix + QStringLiteral("/device/zuvanto_sim1/config"); }

  // Starts the bridge on the bus folder with the configuration text and the options;
  // its id is "house" unless the text names one. A new run has prefixes of its own;
  // otherwise the bridge starts again on those of the run before.
  void startBridge(QProcess &process, const QByteArray &config, const QStringList &options = {},
                   MosquittoBroker *on = nullptr, bool newRun = true, const QString &busFolder = {}) {
    ++runs;
    if (newRun) {
      prefix = QStringLiteral("t%1").arg(runs);
      discoveryPrefix = QStringLiteral("ha%1").arg(runs);
    }
    const QString configFile = root.filePath(QStringLiteral("bridge%1.conf").arg(runs));
    QVERIFY(writeFile(configFile, "broker = " + (on ? on : broker.get())->url().toUtf8() +
                                      "\ntopic-prefix = " + prefix.toUtf8() +
                                      "\ndiscovery-prefix = " + discoveryPrefix.toUtf8() + "\n" + config));
    const QStringList id = config.contains("bridge-id") ? QStringList() : QStringList{"--bridge-id", "house"};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(builtProgramDir() + QStringLiteral("/zuvanto-ctl"),
                  QStringList{QStringLiteral("--usb-bus"), busFolder.isEmpty() ? bus : busFolder,
                              QStringLiteral("bridge"), QStringLiteral("--config"), configFile} +
                      id + options);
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

  // The bridge's discovery documents, as Home Assistant has them (the last of each topic).
  QMap<QString, QJsonObject> discoveryDocuments(const MqttTestClient &client) const {
    QMap<QString, QJsonObject> documents;
    for (const MqttMessage &message : client.lastUnder(discoveryPrefix + u'/')) {
      if (message.topic.endsWith(QStringLiteral("/config")) && !message.payload.isEmpty())
        documents.insert(message.topic, json(message.payload));
    }
    return documents;
  }

  // The device's document once it holds all its components (the callers compare it).
  QJsonObject waitForDeviceDocument(const MqttTestClient &client, int components) const {
    QJsonObject document;
    const bool whole = QTest::qWaitFor(
        [&] {
          document = discoveryDocuments(client).value(deviceDocument());
          return document.value("components").toObject().size() == components;
        },
        BoundMs);
    if (!whole) qWarning("The device's document has %lld components.", document.value("components").toObject().size());
    return document;
  }

  // Whole expected JSON: BRIDGE, BOX, PREFIX, HA_PREFIX and BROKER_URL stand for the
  // run's topics and broker, VERSION for the program's.
  QJsonObject expectedJson(QByteArray text) const {
    text.replace("VERSION", ZV_VERSION);
    text.replace("BROKER_URL", broker->url().toUtf8());
    text.replace("HA_PREFIX", discoveryPrefix.toUtf8());
    text.replace("BRIDGE", R"({"topic":"PREFIX/bridge/house/state"})");
    text.replace("BOX", R"({"topic":"PREFIX/sim1/availability"})");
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

  // One component per row: its id and its whole configuration.
  void discovery_data() {
    QTest::addColumn<QString>("component");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("named button") << "ew_4_0" << QByteArray(R"({"platform":"button","name":"Hall light on",
        "unique_id":"zuvanto_sim1_ew_4_0","default_entity_id":"button.zuvanto_sim1_ew_4_0",
        "command_topic":"PREFIX/sim1/easywave/4/0/press","payload_press":"PRESS","enabled_by_default":true})");
    QTest::newRow("button named without a name") << "ew_9_3" << QByteArray(R"({"platform":"button",
        "name":"Channel 9 button 3","unique_id":"zuvanto_sim1_ew_9_3","default_entity_id":"button.zuvanto_sim1_ew_9_3",
        "command_topic":"PREFIX/sim1/easywave/9/3/press","payload_press":"PRESS","enabled_by_default":true})");
    QTest::newRow("last button, disabled") << "ew_15_1" << QByteArray(R"({"platform":"button",
        "name":"Channel 15 button 1","unique_id":"zuvanto_sim1_ew_15_1",
        "default_entity_id":"button.zuvanto_sim1_ew_15_1","command_topic":"PREFIX/sim1/easywave/15/1/press",
        "payload_press":"PRESS","enabled_by_default":false})");
    QTest::newRow("EasyWave switch") << "switch_ew_4_0_1" << QByteArray(R"({"platform":"switch","name":"Hall light",
        "unique_id":"zuvanto_sim1_switch_ew_4_0_1","default_entity_id":"switch.zuvanto_sim1_switch_ew_4_0_1",
        "command_topic":"PREFIX/sim1/switch/ew_4_0_1/set","state_topic":"PREFIX/sim1/switch/ew_4_0_1/state",
        "payload_on":"ON","payload_off":"OFF","optimistic":true})");
    QTest::newRow("infrared switch") << "switch_ir_1_1_0" << QByteArray(R"({"platform":"switch","name":"Desk lamp",
        "unique_id":"zuvanto_sim1_switch_ir_1_1_0","default_entity_id":"switch.zuvanto_sim1_switch_ir_1_1_0",
        "command_topic":"PREFIX/sim1/switch/ir_1_1_0/set","state_topic":"PREFIX/sim1/switch/ir_1_1_0/state",
        "payload_on":"ON","payload_off":"OFF","optimistic":true})");
    QTest::newRow("extra contact") << "extra_contact" << QByteArray(R"({"platform":"button","name":"Extra contact",
        "unique_id":"zuvanto_sim1_extra_contact","default_entity_id":"button.zuvanto_sim1_extra_contact",
        "command_topic":"PREFIX/sim1/extra_contact/press","payload_press":"PRESS"})");
    QTest::newRow("switch time") << "switch_time" << QByteArray(R"({"platform":"number","name":"Switch time",
        "unique_id":"zuvanto_sim1_switch_time","default_entity_id":"number.zuvanto_sim1_switch_time",
        "command_topic":"PREFIX/sim1/switch_time/set","state_topic":"PREFIX/sim1/switch_time/state","min":100,
        "max":10000,"step":100,"unit_of_measurement":"ms","mode":"box","entity_category":"config"})");
    QTest::newRow("infrared address") << "infrared_address" << QByteArray(R"({"platform":"select",
        "name":"Infrared address","unique_id":"zuvanto_sim1_infrared_address",
        "default_entity_id":"select.zuvanto_sim1_infrared_address","command_topic":"PREFIX/sim1/infrared_address/set",
        "state_topic":"PREFIX/sim1/infrared_address/state","options":["1","2","3","4"],"entity_category":"config"})");
    QTest::newRow("compatible mode") << "compatible_mode" << QByteArray(R"({"platform":"switch",
        "name":"Compatible mode","unique_id":"zuvanto_sim1_compatible_mode",
        "default_entity_id":"switch.zuvanto_sim1_compatible_mode","command_topic":"PREFIX/sim1/compatible_mode/set",
        "state_topic":"PREFIX/sim1/compatible_mode/state","payload_on":"ON","payload_off":"OFF",
        "entity_category":"config"})");
    QTest::newRow("firmware") << "firmware" << QByteArray(R"({"platform":"sensor","name":"Firmware version",
        "unique_id":"zuvanto_sim1_firmware","default_entity_id":"sensor.zuvanto_sim1_firmware",
        "state_topic":"PREFIX/sim1/firmware","entity_category":"diagnostic"})");
    QTest::newRow("device text") << "device_text" << QByteArray(R"({"platform":"sensor","name":"Device text",
        "unique_id":"zuvanto_sim1_device_text","default_entity_id":"sensor.zuvanto_sim1_device_text",
        "state_topic":"PREFIX/sim1/device_text","entity_category":"diagnostic"})");
    QTest::newRow("connectivity") << "connectivity" << QByteArray(R"({"platform":"binary_sensor","name":"Connection",
        "unique_id":"zuvanto_sim1_connectivity","default_entity_id":"binary_sensor.zuvanto_sim1_connectivity",
        "state_topic":"PREFIX/sim1/availability","payload_on":"online","payload_off":"offline",
        "device_class":"connectivity","entity_category":"diagnostic","availability":[BRIDGE]})");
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

  // The device's document is retained and published again when Home Assistant says it
  // is back (its birth message); the states with it.
  void discovery() {
    QFETCH(QString, component);
    QFETCH(QByteArray, expected);
    plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    // 62 EasyWave buttons but button 1 of channel 4 (the switch's OFF, not named as a
    // button), two switches, the extra contact, switch time, address, compatible mode
    // and three diagnostic entities.
    constexpr int ComponentCount = 61 + 2 + 4 + 3;
    QJsonObject document = waitForDeviceDocument(*client, ComponentCount);
    QCOMPARE(document.value("components").toObject().value(component).toObject(), expectedJson(expected));
    document.remove("components");
    const QByteArray shared = R"({"device":{"identifiers":["zuvanto_sim1"],"name":"Zuvanto sim1",
        "manufacturer":"Tobrel","model":"Zuvanto for EasyWave","sw_version":"V1.7","serial_number":"SIM1"},
        "origin":{"name":"Zuvanto Configurator bridge","sw_version":"VERSION",
        "support_url":"https://www.tobrel.example"},"availability":[BRIDGE,BOX],"availability_mode":"all"})";
    QCOMPARE(document, expectedJson(shared));
    QCOMPARE(discoveryDocuments(*client).keys(), QStringList{deviceDocument()});
    QCOMPARE(client->last(topic("firmware")).value_or("(none)"), QByteArray("V1.7"));
    QCOMPARE(client->last(topic("device_text")).value_or("(none)"), QByteArray("Zuvanto for EasyWave"));
    QCOMPARE(client->last(topic("switch_time/state")).value_or("(none)"), QByteArray("1000"));
    QCOMPARE(client->last(topic("compatible_mode/state")).value_or("(none)"), QByteArray("OFF"));
    // Published before the compatible mode when known; the box is never asked for it.
    QVERIFY(!client->last(topic("infrared_address/state")));

    // A client that subscribes only now gets the same document from the broker's store.
    auto late = homeAssistant();
    QVERIFY(late);
    QTRY_COMPARE_WITH_TIMEOUT(discoveryDocuments(*late), discoveryDocuments(*client), BoundMs);
    for (const MqttMessage &message : late->lastUnder(discoveryPrefix + u'/')) QVERIFY(message.retained);

    client->clear();
    QVERIFY(client->publish(discoveryPrefix + QStringLiteral("/status"), "online"));
    QCOMPARE(waitForDeviceDocument(*client, ComponentCount), discoveryDocuments(*late).value(deviceDocument()));
    QVERIFY(client->waitFor(topic("firmware"), QByteArray("V1.7"), BoundMs));
    QCOMPARE(stopBridge(bridge), 0);
  }

  // The rules of Home Assistant's MQTT integration that the device's document must meet
  // to be taken, as its sources state them (homeassistant/components/mqtt/):
  // - discovery.py, TOPIC_MATCHER: the topic is "<prefix>/<component>/[<node_id>/]
  //   <object_id>/config" with ids of [a-zA-Z0-9_-]; "device" is the component of a
  //   device's document;
  // - schemas.py, DEVICE_DISCOVERY_SCHEMA: "device" (MQTT_ENTITY_DEVICE_INFO_SCHEMA, with
  //   at least one of identifiers or connections), "components" (each with a
  //   "platform" of SUPPORTED_COMPONENTS) and "origin" (MQTT_ORIGIN_INFO_SCHEMA: "name"
  //   required, "sw_version", "support_url") are required; "availability" is a list of
  //   mappings with a "topic", "availability_mode" one of all, any, latest;
  // - an entity component needs a "unique_id"; since 2025.10 the entity id is asked for
  //   with "default_entity_id" as "<platform>.<object id>", and "object_id" is
  //   deprecated (ignored from 2026.4 on);
  // - button, switch, number, select need a "command_topic"; sensor and binary_sensor a
  //   "state_topic"; a select's "options" are not empty; a number's min is below its max.
  void discoveryMeetsHomeAssistantsSchema() {
    plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    const QJsonObject document = waitForDeviceDocument(*client, 61 + 2 + 4 + 3);
    QCOMPARE(stopBridge(bridge), 0);

    static const QRegularExpression topicForm(
        QStringLiteral("\\A(?<component>\\w+)/(?:(?<node>[a-zA-Z0-9_-]+)/)?(?<object>[a-zA-Z0-9_-]+)/config\\z"));
    const QRegularExpressionMatch match = topicForm.match(deviceDocument().mid(discoveryPrefix.size() + 1));
    QVERIFY(match.hasMatch());
    QCOMPARE(match.captured("component"), QStringLiteral("device"));

    const QStringList keys = document.keys();
    for (const char *required : {"device", "components", "origin"}) QVERIFY2(keys.contains(required), required);
    QVERIFY(!document["device"]["identifiers"].toArray().isEmpty());
    QVERIFY(!document["origin"]["name"].toString().isEmpty());
    QVERIFY(QUrl(document["origin"]["support_url"].toString()).isValid());
    QVERIFY(QStringList({"all", "any", "latest"}).contains(document["availability_mode"].toString()));
    for (const QJsonValue &entry : document["availability"].toArray()) QVERIFY(entry["topic"].isString());

    const QStringList commanded = {"button", "switch", "number", "select"};
    const QStringList stated = {"sensor", "binary_sensor"};
    const QJsonObject components = document["components"].toObject();
    QSet<QString> uniqueIds;
    for (auto it = components.constBegin(); it != components.constEnd(); ++it) {
      const QJsonObject component = it.value().toObject();
      const QString platform = component["platform"].toString();
      const QString where = it.key() + u' ' + platform;
      QVERIFY2(commanded.contains(platform) || stated.contains(platform), qPrintable(where));
      QVERIFY2(!component.contains("object_id"), qPrintable(where));
      const QString uniqueId = component["unique_id"].toString();
      QVERIFY2(!uniqueId.isEmpty() && !uniqueIds.contains(uniqueId), qPrintable(where));
      uniqueIds.insert(uniqueId);
      QCOMPARE(component["default_entity_id"].toString(), platform + u'.' + uniqueId);
      QVERIFY2(!component["name"].toString().isEmpty(), qPrintable(where));
      const char *topicKey = commanded.contains(platform) ? "command_topic" : "state_topic";
      QVERIFY2(component[topicKey].isString(), qPrintable(where));
      if (platform == u"select") QVERIFY(!component["options"].toArray().isEmpty());
      if (platform == u"number") QVERIFY(component["min"].toDouble() < component["max"].toDouble());
    }
  }

  // Each bridge has its own state topic and last will: two bridges on one broker, on the
  // same topic prefix, never mark each other's boxes offline.
  void bridgesSideBySide() {
    plugIn();
    QProcess house;
    startBridge(house, kEntities);
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    const QString emptyBus = root.filePath(QStringLiteral("garage-bus"));
    QVERIFY(QDir().mkpath(emptyBus));
    QProcess garage;
    startBridge(garage, "bridge-id = garage\n", {}, nullptr, false, emptyBus);
    QVERIFY(client->waitFor(bridgeState("garage"), QByteArray("online"), BoundMs));
    const int mark = client->size();
    QCOMPARE(stopBridge(garage), 0);
    QVERIFY(client->waitFor(bridgeState("garage"), QByteArray("offline"), BoundMs, mark));
    QCOMPARE(client->last(bridgeState()).value_or("(none)"), QByteArray("online"));
    QCOMPARE(client->last(topic("availability")).value_or("(none)"), QByteArray("online"));
    // The box's entities depend on the state of the bridge that serves it only.
    const QJsonArray availability = discoveryDocuments(*client).value(deviceDocument())["availability"].toArray();
    const QByteArray both = R"({"a":[BRIDGE,BOX]})";
    QCOMPARE(availability, expectedJson(both)["a"].toArray());
    QCOMPARE(stopBridge(house), 0);
  }

  // Entities dropped from the configuration are removed: the bridge reads its document
  // back from the broker and announces those it no longer has by their platform alone.
  // The one-document-per-entity form of earlier versions is cleared.
  void removedEntitiesAndEarlierDocuments() {
    plugIn();
    auto client = homeAssistant();
    QVERIFY(client);
    const QString earlier = QStringLiteral("ha%1/button/zuvanto_sim1/ew_4_0/config").arg(runs + 1);
    const QByteArray earlierDocument = R"({"name":"Hall light on","unique_id":"zuvanto_sim1_ew_4_0"})";
    QVERIFY(client->publish(earlier, earlierDocument, true));
    QProcess bridge;
    startBridge(bridge, kEntities);
    QVERIFY(waitUntilOnline(*client));
    QCOMPARE(waitForDeviceDocument(*client, 61 + 2 + 4 + 3)["components"].toObject().size(), 61 + 2 + 4 + 3);
    QVERIFY(client->waitFor(earlier, QByteArray(), BoundMs));
    QCOMPARE(stopBridge(bridge), 0);

    // Started again without the switches: the receiver's OFF button is a button again.
    startBridge(bridge, "button = 4 0 Hall light on\n", {}, nullptr, false);
    QJsonObject components;
    const QJsonObject removed{{"platform", "switch"}};
    QTRY_COMPARE_WITH_TIMEOUT(
        (components = discoveryDocuments(*client).value(deviceDocument())["components"].toObject())
            .value("switch_ir_1_1_0")
            .toObject(),
        removed, BoundMs);
    QCOMPARE(components.value("switch_ew_4_0_1").toObject(), (QJsonObject{{"platform", "switch"}}));
    QCOMPARE(components.value("switch_ir_1_1_0").toObject(), (QJsonObject{{"platform", "switch"}}));
    QCOMPARE(components.value("ew_4_1").toObject()["name"].toString(), QStringLiteral("Channel 4 button 1"));
    QCOMPARE(components.size(), 62 + 4 + 3 + 2);
    QCOMPARE(stopBridge(bridge), 0);
  }

  // The bridge's own documents: what it is and serves (retained, no secrets) and how it
  // fares. Without --bridge-id its id is the host name's.
  void infoAndHealth() {
    plugIn();
    QProcess bridge;
    startBridge(bridge, kEntities + "username = zuvanto\n");
    auto client = homeAssistant();
    QVERIFY(client);
    QVERIFY(waitUntilOnline(*client));
    const auto info = client->waitFor(prefix + QStringLiteral("/bridge/house/info"), std::nullopt, BoundMs);
    QVERIFY(info);
    const QByteArray expected = R"({"bridge_id":"house","version":"VERSION","boxes":["sim1"],
        "settings":{"broker":"BROKER_URL","username":"zuvanto","topic_prefix":"PREFIX","discovery_prefix":"HA_PREFIX",
        "keepalive":60,"port":"","buttons":["ew_4_0","ew_9_3"],"switches":["ew_4_0_1","ir_1_1_0"]}})";
    QCOMPARE(json(info->payload), expectedJson(expected));
    const auto health = client->waitFor(prefix + QStringLiteral("/bridge/house/health"), std::nullopt, BoundMs);
    QVERIFY(health);
    QJsonObject fared = json(health->payload);
    QVERIFY(fared.take("uptime_s").toInteger(-1) >= 0);
    QCOMPARE(fared, (QJsonObject{{"commands_done", 0}, {"commands_refused", 0}, {"reconnections", 0}}));
    QCOMPARE(stopBridge(bridge), 0);

    QString hostId = QSysInfo::machineHostName().toLower();
    for (QChar &c : hostId) {
      if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-')) c = u'_';
    }
    // A comment that names the key keeps the tests' own id out.
    startBridge(bridge, "# no bridge-id: the host name's\n", {}, nullptr, false);
    QVERIFY(client->waitFor(prefix + QStringLiteral("/bridge/") + hostId + QStringLiteral("/state"),
                            QByteArray("online"), BoundMs));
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
    const auto document = client->waitFor(deviceDocument(), std::nullopt, BoundMs, mark);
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
    QCOMPARE(waitForDeviceDocument(*client, 61 + 2 + 4 + 3)["components"].toObject().size(), 61 + 2 + 4 + 3);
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
    QCOMPARE(waitForDeviceDocument(*client, 61 + 2 + 4 + 3)["components"].toObject().size(), 61 + 2 + 4 + 3);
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
