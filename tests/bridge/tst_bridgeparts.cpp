// The bridge's parts that need neither broker nor box: the configuration file, the
// commands read from topics and payloads, and the box ids.

#include <QtTest>

#include "boxid.h"
#include "bridgecommand.h"
#include "bridgeconfig.h"

using namespace bridgecommand;

namespace {

BridgeConfig configured() {
  BridgeConfig config;
  config.easyWaveSwitches = {{4, 0, 1, QStringLiteral("Hall light")}};
  config.infraredSwitches = {{2, 5, 4, QStringLiteral("Desk lamp")}};
  return config;
}

// A command as the tables write it: "EasyWaveKey 0 3"; "refused" for none.
QString describe(const std::optional<Command> &command) {
  if (!command) return QStringLiteral("refused");
  return std::visit(
      [](const auto &c) -> QString {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, EasyWaveKey>)
          return QStringLiteral("EasyWaveKey %1 %2").arg(c.channel).arg(c.button);
        if constexpr (std::is_same_v<T, InfraredKey>)
          return QStringLiteral("InfraredKey %1 %2").arg(c.address).arg(c.code);
        if constexpr (std::is_same_v<T, ExtraContact>) return QStringLiteral("ExtraContact");
        if constexpr (std::is_same_v<T, SwitchEasyWave>)
          return QStringLiteral("SwitchEasyWave %1 %2").arg(c.index).arg(c.on);
        if constexpr (std::is_same_v<T, SwitchInfrared>)
          return QStringLiteral("SwitchInfrared %1 %2").arg(c.index).arg(c.on);
        if constexpr (std::is_same_v<T, SwitchTime>) return QStringLiteral("SwitchTime %1").arg(c.ms);
        if constexpr (std::is_same_v<T, InfraredAddress>) return QStringLiteral("InfraredAddress %1").arg(c.address);
        if constexpr (std::is_same_v<T, CompatibleMode>) return QStringLiteral("CompatibleMode %1").arg(c.on);
        return {};
      },
      *command);
}

}  // namespace

class TestBridgeParts : public QObject {
  Q_OBJECT

 private slots:
  void configFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");  // empty: read
    QTest::newRow("everything") << QByteArray(
                                       "\xEF\xBB\xBF# comment\r\n"
                                       "broker = mqtts://broker.lan:8884\n"
                                       "ca-file=/etc/ssl/ca.pem\n"
                                       "  username =  zuvanto  \n"
                                       "password-file = /etc/zuvanto-configurator/bridge.password\n"
                                       "topic-prefix = home/zuvanto\n"
                                       "discovery-prefix = ha\n"
                                       "keepalive = 30\n"
                                       "bridge-id = garage_2-b\n"
                                       "\n"
                                       "button = 15 1\n"
                                       "button = 0 3 Garage  door\n"
                                       "easywave-switch = 4 0 1 Hall light\n"
                                       "infrared-switch = 4 63 62 Fan\n")
                                << "";
    QTest::newRow("bridge id in capitals")
        << QByteArray("bridge-id = Garage\n")
        << "line 1: bridge-id must be 1 to 64 of the characters a-z, 0-9, _ and -, not \"Garage\".";
    QTest::newRow("bridge id with a level")
        << QByteArray("bridge-id = a/b\n")
        << "line 1: bridge-id must be 1 to 64 of the characters a-z, 0-9, _ and -, not \"a/b\".";
    QTest::newRow("scalar twice") << QByteArray("username = a\nusername = b\n") << "line 2: username is given twice.";
    QTest::newRow("no equals sign") << QByteArray("broker mqtt://x\n") << "line 1: \"key = value\" expected.";
    QTest::newRow("upper-case key") << QByteArray("Broker = mqtt://x\n") << "line 1: \"key = value\" expected.";
    QTest::newRow("unknown key") << QByteArray("\n\npassword = x\n") << "line 3: Unknown key password.";
    QTest::newRow("empty value") << QByteArray("username =\n") << "line 1: username needs a value.";
    QTest::newRow("button with leading zero") << QByteArray("button = 04 0\n") << "line 1: \"04\" is not a number.";
    QTest::newRow("button missing") << QByteArray("button = 4\n") << "line 1: 2 numbers are missing.";
    QTest::newRow("button twice") << QByteArray("button = 4 0\nbutton = 4 0 Again\n")
                                  << "line 2: EasyWave button 0 of channel 4 is named twice.";
    QTest::newRow("switch without name") << QByteArray("easywave-switch = 4 0 1\n")
                                         << "line 1: The switch needs a name after its numbers.";
    QTest::newRow("switch on = off") << QByteArray("easywave-switch = 4 1 1 Same\n")
                                     << "line 1: A switch needs two different keys for on and off.";
    QTest::newRow("switch on a missing button")
        << QByteArray("easywave-switch = 15 1 2 Gate\n")
        << "line 1: The box has no EasyWave button 2 on channel 15 (channels 0 to 15, buttons 0 to 3; channel 15: 0 "
           "and 1).";
    QTest::newRow("infrared address 0") << QByteArray("infrared-switch = 0 1 0 Lamp\n")
                                        << "line 1: The infrared address must be 1 to 4, not 0.";
    QTest::newRow("infrared code 64") << QByteArray("infrared-switch = 1 65 64 Lamp\n")
                                      << "line 1: The infrared code must be 0 to 63, not 65.";
    QTest::newRow("keepalive 4") << QByteArray("keepalive = 4\n")
                                 << "line 1: keepalive must be a number of seconds from 5 to 65535, not \"4\".";
    QTest::newRow("empty prefix level") << QByteArray("topic-prefix = a//b\n")
                                        << "line 1: topic-prefix must be MQTT topic levels separated by \"/\", "
                                           "without \"+\", \"#\" or an empty level, not \"a//b\".";
    QTest::newRow("not UTF-8") << QByteArray("username = \xFF\n") << "The file is not UTF-8 text.";
    QTest::newRow("NUL") << QByteArray("username = a\0b\n", 15) << "The file is not UTF-8 text.";
  }

  void configFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    BridgeConfig config;
    const BridgeConfig before = config;
    const std::optional<QString> result = bridgeconfig::readFile(config, content);
    QCOMPARE(result.value_or(QString()), error);
    if (!error.isEmpty()) {
      QCOMPARE(config, before);  // nothing of a refused file is taken
      return;
    }
    BridgeConfig expected;
    expected.broker = QStringLiteral("mqtts://broker.lan:8884");
    expected.caFile = QStringLiteral("/etc/ssl/ca.pem");
    expected.username = QStringLiteral("zuvanto");
    expected.passwordFile = QStringLiteral("/etc/zuvanto-configurator/bridge.password");
    expected.topicPrefix = QStringLiteral("home/zuvanto");
    expected.discoveryPrefix = QStringLiteral("ha");
    expected.keepAliveS = 30;
    expected.bridgeId = QStringLiteral("garage_2-b");
    expected.buttons = {{15, 1, {}}, {0, 3, QStringLiteral("Garage  door")}};
    expected.easyWaveSwitches = {{4, 0, 1, QStringLiteral("Hall light")}};
    expected.infraredSwitches = {{4, 63, 62, QStringLiteral("Fan")}};
    QCOMPARE(config, expected);
  }

  void brokerAddress_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << "mqtt://broker"
                           << "broker" << 1883 << false;
    QTest::newRow("tls") << "mqtts://broker.lan"
                         << "broker.lan" << 8883 << true;
    QTest::newRow("port") << "mqtt://10.0.0.2:1884/"
                          << "10.0.0.2" << 1884 << false;
    QTest::newRow("IPv6") << "mqtts://[::1]:8884"
                          << "::1" << 8884 << true;
    QTest::newRow("port 0") << "mqtt://broker:0"
                            << "" << 0 << false;
    QTest::newRow("port too big") << "mqtt://broker:65536"
                                  << "" << 0 << false;
    QTest::newRow("user in the address") << "mqtt://user:pw@broker"
                                         << "" << 0 << false;
    QTest::newRow("other scheme") << "tcp://broker"
                                  << "" << 0 << false;
  }

  void brokerAddress() {
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    const std::optional<BrokerAddress> address = bridgeconfig::brokerAddress(url);
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (address) QCOMPARE(*address, (BrokerAddress{host, port, tls}));
  }

  // The password goes to the broker as the file's first line holds it, whatever its
  // encoding (a Latin-1 password was once sent as UTF-8 with its "ö" replaced), also
  // when the line has no LF (such a file once held "no password").
  void passwordFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("password");  // empty: refused with the error
    QTest::addColumn<QString>("error");
    QTest::newRow("one line") << QByteArray("s3cret word\n") << QByteArray("s3cret word") << QString();
    QTest::newRow("no LF") << QByteArray("s3cret word") << QByteArray("s3cret word") << QString();
    QTest::newRow("CRLF, one CR dropped") << QByteArray("s3cret\r\r\nnext\n") << QByteArray("s3cret\r") << QString();
    QTest::newRow("blanks kept") << QByteArray(" s3cret \t\n") << QByteArray(" s3cret \t") << QString();
    QTest::newRow("UTF-8") << QByteArray("s3cret w\xc3\xb6rd\n") << QByteArray("s3cret w\xc3\xb6rd") << QString();
    QTest::newRow("Latin-1") << QByteArray("s3cret w\xf6rd\n") << QByteArray("s3cret w\xf6rd") << QString();
    QTest::newRow("longest") << QByteArray(65535, 'p') + '\n' << QByteArray(65535, 'p') << QString();
    const QString none = QStringLiteral("The password file /etc/pw holds no password.");
    QTest::newRow("empty file") << QByteArray() << QByteArray() << none;
    QTest::newRow("empty first line") << QByteArray("\ns3cret\n") << QByteArray() << none;
    QTest::newRow("only CR") << QByteArray("\r\n") << QByteArray() << none;
    QTest::newRow("NUL byte") << QByteArray("s3c\0ret\n", 8) << QByteArray()
                              << "The password in the file /etc/pw holds a NUL byte, which cannot be sent.";
    QTest::newRow("one byte too long")
        << QByteArray(65536, 'p') << QByteArray()
        << "The password in the file /etc/pw is longer than the 65535 bytes MQTT allows.";
  }

  void passwordFile() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    QFETCH(QString, error);
    QString why;
    const std::optional<QByteArray> read = bridgeconfig::passwordOf(QStringLiteral("/etc/pw"), content, &why);
    QCOMPARE(read.value_or(QByteArray()), password);
    QCOMPARE(read.has_value(), error.isEmpty());
    QCOMPARE(why, error);
  }

  void commands_data() {
    QTest::addColumn<QString>("subtopic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("command");
    QTest::newRow("key") << "easywave/0/3/press" << QByteArray("PRESS") << describe(EasyWaveKey{0, 3});
    QTest::newRow("last key") << "easywave/15/1/press" << QByteArray("PRESS") << describe(EasyWaveKey{15, 1});
    QTest::newRow("missing key") << "easywave/15/2/press" << QByteArray("PRESS") << "refused";
    QTest::newRow("leading zero") << "easywave/04/0/press" << QByteArray("PRESS") << "refused";
    QTest::newRow("press with a blank") << "easywave/4/0/press" << QByteArray("PRESS ") << "refused";
    QTest::newRow("infrared") << "infrared/4/63/press" << QByteArray("PRESS") << describe(InfraredKey{4, 63});
    QTest::newRow("extra contact") << "extra_contact/press" << QByteArray("PRESS") << describe(ExtraContact{});
    QTest::newRow("infrared switch off") << "switch/ir_2_5_4/set" << QByteArray("OFF")
                                         << describe(SwitchInfrared{0, false});
    QTest::newRow("EasyWave switch on") << "switch/ew_4_0_1/set" << QByteArray("ON")
                                        << describe(SwitchEasyWave{0, true});
    QTest::newRow("switch time 10000.00") << "switch_time/set" << QByteArray("10000.00") << describe(SwitchTime{10000});
    QTest::newRow("switch time 0") << "switch_time/set" << QByteArray("0") << "refused";
    QTest::newRow("switch time 100.5") << "switch_time/set" << QByteArray("100.5") << "refused";
    QTest::newRow("address 4") << "infrared_address/set" << QByteArray("4") << describe(InfraredAddress{4});
    QTest::newRow("compatible off") << "compatible_mode/set" << QByteArray("OFF") << describe(CompatibleMode{false});
    QTest::newRow("a state topic") << "compatible_mode/state" << QByteArray("OFF") << "refused";
  }

  void commands() {
    QFETCH(QString, subtopic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, command);
    const Reading reading = read(subtopic, payload, configured());
    QCOMPARE(describe(reading.command), command);
    QCOMPARE(reading.refusal.isEmpty(), reading.command.has_value());
  }

  // What a refusal quotes of a payload: at most 64 bytes, whole characters only.
  void excerpts_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("excerpt");
    QTest::newRow("short") << QByteArray("PRESS") << "PRESS";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("64 bytes") << QByteArray(64, 'x') << QString(64, u'x');
    QTest::newRow("1 MiB") << QByteArray(1 << 20, 'x') << QString(64, u'x');
    // 21 euro signs of 3 bytes fill 63 bytes; the 22nd is cut and left out.
    QTest::newRow("character cut at byte 64") << QString(30, u'€').toUtf8() << QString(21, u'€');
    QTest::newRow("no UTF-8") << QByteArray("\xFF\xFEon") << QStringLiteral("\uFFFD\uFFFDon");
  }

  void excerpts() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, excerpt);
    QCOMPARE(bridgecommand::excerpt(payload), excerpt);
  }

  void boxIds_data() {
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("id");
    QTest::newRow("serial") << "SIM1"
                            << "sim1";
    QTest::newRow("bus path") << "1-1.2"
                              << "1-1_2";
    QTest::newRow("blanks and umlauts") << "Box Ä#1"
                                        << "box___1";
    QTest::newRow("empty") << ""
                           << "box";
    QTest::newRow("the bridge's own level") << "BRIDGE"
                                            << "box_bridge";
  }

  void boxIds() {
    QFETCH(QString, instance);
    QFETCH(QString, id);
    QCOMPARE(boxid::fromInstance(instance), id);
  }
};

QTEST_GUILESS_MAIN(TestBridgeParts)
#include "tst_bridgeparts.moc"
