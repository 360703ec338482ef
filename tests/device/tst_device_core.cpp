// The widget-free pieces of the link that need no port: command bytes, the box's
// rules and the remote keys that follow them, version digits, and the wait on the
// tick counter.
#include "boxrules.h"
#include "busywait.h"
#include "protocol.h"
#include "remotekeys.h"
#include "replyreader.h"
#include "faketicksource.h"
#include "ticksource.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

class TestDeviceCore : public QObject {
  Q_OBJECT

 private slots:
  void commandBytes_data();
  void commandBytes();
  void easyWaveKeys_data();
  void easyWaveKeys();
  void infraredCodesAndAddresses_data();
  void infraredCodesAndAddresses();
  void switchTimes_data();
  void switchTimes();
  void remoteKeysOfferWhatTheBoxTakes();
  void portOpenFailureTexts_data();
  void portOpenFailureTexts();
  void firmwareVersion_data();
  void firmwareVersion();
  void busyWaitAcrossTheWrap_data();
  void busyWaitAcrossTheWrap();
  void busyWaitOnTheRealClockAcrossTheWrap();
  void busyWaitLetsNoEventThrough();
};

void TestDeviceCore::commandBytes_data() {
  QTest::addColumn<QByteArray>("command");
  QTest::addColumn<QByteArray>("wire");
  using namespace protocol;
  QTest::newRow("identify") << cmdIdentify() << QByteArray::fromHex("2A44");
  QTest::newRow("version") << cmdVersion() << QByteArray::fromHex("2A56");
  QTest::newRow("query compatible") << cmdQueryCompatible() << QByteArray::fromHex("2A633F");
  QTest::newRow("query switch time") << cmdQuerySwitchTime() << QByteArray::fromHex("2A453F");
  QTest::newRow("address 1") << cmdSetAddress(1) << QByteArray::fromHex("2A610C");
  QTest::newRow("address 3") << cmdSetAddress(3) << QByteArray::fromHex("2A610E");
  QTest::newRow("address 4") << cmdSetAddress(4) << QByteArray::fromHex("2A610F");
  QTest::newRow("compatible on") << cmdSetCompatible(true) << QByteArray::fromHex("2A6301");
  QTest::newRow("compatible off keeps its zero byte") << cmdSetCompatible(false) << QByteArray::fromHex("2A6300");
  QTest::newRow("switch time 100") << cmdSetSwitchTime(100) << QByteArray::fromHex("2A4501");
  QTest::newRow("switch time truncated") << cmdSetSwitchTime(1099) << QByteArray::fromHex("2A450A");
  QTest::newRow("switch time 10000") << cmdSetSwitchTime(10000) << QByteArray::fromHex("2A4564");
  QTest::newRow("switch time low 8 bits") << cmdSetSwitchTime(25600 + 300) << QByteArray::fromHex("2A4503");
  QTest::newRow("EasyWave key") << cmdEasyWaveKey(15, 3) << QByteArray::fromHex("2A740F03");
  QTest::newRow("EasyWave channel 260") << cmdEasyWaveKey(260, 0) << QByteArray::fromHex("2A740400");
  QTest::newRow("EasyWave zero bytes") << cmdEasyWaveKey(0, 0) << QByteArray::fromHex("2A740000");
  QTest::newRow("infrared key") << cmdInfraredKey(boxrules::infraredAddressByte(2), 0x8F)
                                << QByteArray::fromHex("2A690D8F");
  QTest::newRow("infrared low 8 bits") << cmdInfraredKey(0x10C, 0x1FF) << QByteArray::fromHex("2A690CFF");
  QTest::newRow("extra contact") << cmdExtraContact() << QByteArray::fromHex("2A65");
  QTest::newRow("key release") << cmdKeyRelease() << QByteArray::fromHex("2A2A");
  QTest::newRow("bootloader") << cmdBootloader() << QByteArray::fromHex("2A55");
}

void TestDeviceCore::commandBytes() {
  QFETCH(QByteArray, command);
  QFETCH(QByteArray, wire);
  QCOMPARE(command.toHex(' '), wire.toHex(' '));
}

void TestDeviceCore::easyWaveKeys_data() {
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("buttons");  // how many the channel has
  QTest::newRow("first channel") << 0 << 4;
  QTest::newRow("a middle channel") << 7 << 4;
  QTest::newRow("channel 14") << 14 << 4;
  QTest::newRow("channel 15 has two") << 15 << 2;
  QTest::newRow("no channel 16") << 16 << 0;
  QTest::newRow("no channel -1") << -1 << 0;
  QTest::newRow("channel 260 is no channel") << 260 << 0;
}

void TestDeviceCore::easyWaveKeys() {
  QFETCH(int, channel);
  QFETCH(int, buttons);
  QCOMPARE(boxrules::easyWaveButtonCount(channel), buttons);
  for (int button = -1; button <= 4; ++button)
    QCOMPARE(boxrules::isEasyWaveKey(channel, button), button >= 0 && button < buttons);
}

void TestDeviceCore::infraredCodesAndAddresses_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<bool>("code");     // an infrared code the box takes
  QTest::addColumn<bool>("address");  // an infrared remote address
  QTest::addColumn<int>("addressByte");
  QTest::newRow("-1") << -1 << false << false << 0;
  QTest::newRow("0") << 0 << true << false << 0;
  QTest::newRow("1") << 1 << true << true << 0x0C;
  QTest::newRow("2") << 2 << true << true << 0x0D;
  QTest::newRow("3") << 3 << true << true << 0x0E;
  QTest::newRow("4") << 4 << true << true << 0x0F;
  QTest::newRow("5") << 5 << true << false << 0;
  QTest::newRow("63") << 63 << true << false << 0;
  QTest::newRow("64") << 64 << false << false << 0;
}

void TestDeviceCore::infraredCodesAndAddresses() {
  QFETCH(int, value);
  QFETCH(bool, code);
  QFETCH(bool, address);
  QFETCH(int, addressByte);
  QCOMPARE(boxrules::isInfraredCode(value), code);
  QCOMPARE(boxrules::isInfraredAddress(value), address);
  if (address) {
    QCOMPARE(boxrules::infraredAddressByte(value), addressByte);
    QCOMPARE(protocol::cmdSetAddress(value), QByteArray("*a") + char(addressByte));
  }
  QVERIFY(boxrules::isInfraredCode(boxrules::ExtraContactInfraredCode));
}

void TestDeviceCore::switchTimes_data() {
  QTest::addColumn<int>("ms");
  QTest::addColumn<bool>("offered");  // a time the settings take
  QTest::addColumn<int>("holdMs");    // how long the extra contact is held for it
  QTest::newRow("0") << 0 << false << 100;
  QTest::newRow("50") << 50 << false << 100;
  QTest::newRow("100") << 100 << true << 100;
  QTest::newRow("150 is between steps") << 150 << false << 150;
  QTest::newRow("1000") << 1000 << true << 1000;
  QTest::newRow("10000") << 10000 << true << 10000;
  QTest::newRow("10100") << 10100 << false << 10000;
  QTest::newRow("the longest byte") << 25500 << false << 10000;
}

void TestDeviceCore::switchTimes() {
  QFETCH(int, ms);
  QFETCH(bool, offered);
  QFETCH(int, holdMs);
  QCOMPARE(boxrules::isSwitchTime(ms), offered);
  QCOMPARE(boxrules::extraContactHoldMs(ms), holdMs);
  // The byte of an offered time stands for that time again.
  if (offered) QCOMPARE(boxrules::switchTimeMsOfUnits(quint8(protocol::cmdSetSwitchTime(ms).at(2))), ms);
}

// Every key of every layout sends something the box takes, and a key is hidden
// exactly where it would not.
void TestDeviceCore::remoteKeysOfferWhatTheBoxTakes() {
  for (int area = 0; area < remotekeys::AreaCount; ++area) {
    const bool lastShown = remotekeys::lastKeysShown(area);
    QSet<int> codes;
    for (int key = 0; key < remotekeys::KeyCount; ++key) {
      const bool shown = lastShown || key < remotekeys::KeyCount - 2;
      const remotekeys::EasyWaveCommand easyWave = remotekeys::easyWaveCommand(area, key);
      QCOMPARE(easyWave, (remotekeys::EasyWaveCommand{area * 4 + key / 4, key % 4}));
      QVERIFY2(boxrules::isEasyWaveKey(easyWave.channel, easyWave.button) == shown,
               qPrintable(QStringLiteral("area %1 key %2").arg(area).arg(key)));
      const std::optional<int> code = remotekeys::infraredCode(area, key);
      QCOMPARE(code.has_value(), shown);
      if (code) {
        QVERIFY(boxrules::isInfraredCode(*code));
        QVERIFY(*code != boxrules::ExtraContactInfraredCode);
        codes.insert(*code);
      }
    }
    QCOMPARE(codes.size(), lastShown ? remotekeys::KeyCount : remotekeys::KeyCount - 2);
  }
}

void TestDeviceCore::portOpenFailureTexts_data() {
  QTest::addColumn<int>("cause");
  QTest::addColumn<QString>("text");
  QTest::newRow("no permission") << int(PortOpenError::NoPermission)
                                 << "The port /dev/ttyACM0 could not be opened: no permission. Install the udev rule "
                                    "70-zuvanto.rules (see the manual, \"Linux: permission to use the box\").";
  QTest::newRow("busy") << int(PortOpenError::Busy)
                        << "The port /dev/ttyACM0 could not be opened: another program is using it.";
  QTest::newRow("not found") << int(PortOpenError::NotFound)
                             << "The port /dev/ttyACM0 could not be opened: there is no such port.";
  QTest::newRow("other: the system's words")
      << int(PortOpenError::Other) << "The port /dev/ttyACM0 could not be opened: Input/output error";
}

void TestDeviceCore::portOpenFailureTexts() {
  QFETCH(int, cause);
  QFETCH(QString, text);
  QCOMPARE(boxrules::portOpenFailureText(QStringLiteral("/dev/ttyACM0"), PortOpenError::Cause(cause),
                                         QStringLiteral("Input/output error")),
           text);
}

void TestDeviceCore::firmwareVersion_data() {
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<bool>("majorOk");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<int>("major");
  QTest::addColumn<int>("minor");
  QTest::addColumn<QString>("text");
  QTest::newRow("0105") << QByteArray("0105") << true << true << 1 << 5 << "V1.5";
  QTest::newRow("0A1F") << QByteArray("0A1F") << true << true << 10 << 31 << "V10.31";
  QTest::newRow("lower case") << QByteArray("0a1f") << true << true << 10 << 31 << "V10.31";
  QTest::newRow("010A") << QByteArray("010A") << true << true << 1 << 10 << "V1.10";
  QTest::newRow("FFFF") << QByteArray("FFFF") << true << true << 255 << 255 << "V255.255";
  QTest::newRow("only the first four count") << QByteArray("0203zz\r") << true << true << 2 << 3 << "V2.3";
  QTest::newRow("bad minor keeps the major") << QByteArray("01G5") << true << false << 1 << 0 << "";
  QTest::newRow("bad major") << QByteArray("x105") << false << false << 0 << 0 << "";
  QTest::newRow("next letter after F") << QByteArray("0g05") << false << false << 0 << 0 << "";
  QTest::newRow("short line: missing minor") << QByteArray("01") << true << false << 1 << 0 << "";
  QTest::newRow("short line: three digits") << QByteArray("010") << true << false << 1 << 0 << "";
  QTest::newRow("short line: one digit") << QByteArray("0") << false << false << 0 << 0 << "";
  QTest::newRow("empty line") << QByteArray() << false << false << 0 << 0 << "";
  QTest::newRow("bytes, not digits") << QByteArray::fromHex("0105") << false << false << 0 << 0 << "";
  QTest::newRow("sign is no digit") << QByteArray("-1+5") << false << false << 0 << 0 << "";
}

void TestDeviceCore::firmwareVersion() {
  QFETCH(QByteArray, payload);
  QFETCH(bool, majorOk);
  QFETCH(bool, ok);
  QFETCH(int, major);
  QFETCH(int, minor);
  QFETCH(QString, text);
  const FirmwareVersion v = parseFirmwareVersion(payload);
  QCOMPARE(v.majorOk, majorOk);
  QCOMPARE(v.ok, ok);
  if (majorOk) QCOMPARE(v.major, major);
  if (ok) {
    QCOMPARE(v.minor, minor);
    QCOMPARE(versionText(v.major, v.minor), text);
  }
}

void TestDeviceCore::busyWaitAcrossTheWrap_data() {
  QTest::addColumn<quint32>("start");
  QTest::addColumn<quint32>("ms");
  QTest::addColumn<quint32>("step");
  QTest::newRow("just before the wrap") << quint32(0xFFFFFFFFu - 20) << quint32(50) << quint32(0);
  QTest::newRow("at the last tick") << quint32(0xFFFFFFFFu) << quint32(50) << quint32(0);
  QTest::newRow("counter moving by itself") << quint32(0xFFFFFFFFu - 3) << quint32(50) << quint32(1);
  QTest::newRow("long wait over the wrap") << quint32(0xFFFFF000u) << quint32(20000) << quint32(0);
  QTest::newRow("no wrap") << quint32(1000) << quint32(50) << quint32(0);
  QTest::newRow("zero") << quint32(0xFFFFFFFFu - 1) << quint32(0) << quint32(0);
}

void TestDeviceCore::busyWaitAcrossTheWrap() {
  QFETCH(quint32, start);
  QFETCH(quint32, ms);
  QFETCH(quint32, step);
  FakeTickSource ticks(start);
  ticks.setStepPerRead(step);
  busyWait(ms, &ticks);
  const quint32 waited = ticks.now() - start;
  QVERIFY2(waited >= ms, qPrintable(QString::number(waited)));
  // It ends once the time is up: the last read of the counter is at most one
  // step past the end.
  QVERIFY2(waited <= ms + 2 * step, qPrintable(QString::number(waited)));
  if (ms == 0)
    QCOMPARE(ticks.sleepCalls(), 0);
  else
    QVERIFY(ticks.totalSlept() > 0);  // it rests instead of spinning
}

void TestDeviceCore::busyWaitOnTheRealClockAcrossTheWrap() {
  auto ticks = SystemTickSource::startingAt(0xFFFFFFFFu - 30);
  const quint32 start = ticks->milliseconds();
  QElapsedTimer clock;
  clock.start();
  busyWait(120, ticks.get());
  QVERIFY(clock.elapsed() >= 119);         // a lower bound only
  QVERIFY(ticks->milliseconds() < start);  // the counter did wrap meanwhile
}

void TestDeviceCore::busyWaitLetsNoEventThrough() {
  bool timerRan = false;
  QTimer::singleShot(0, this, [&timerRan] { timerRan = true; });
  bool ranDuringWait = false;
  FakeTickSource ticks;
  ticks.onSleep = [&](quint32) { ranDuringWait = ranDuringWait || timerRan; };
  busyWait(200, &ticks);
  busyWait(30);  // the real clock as well
  QVERIFY(ticks.sleepCalls() > 0);
  QVERIFY(!ranDuringWait);
  QVERIFY(!timerRan);
  QTRY_VERIFY(timerRan);  // it was only held back
}

QTEST_GUILESS_MAIN(TestDeviceCore)
#include "tst_device_core.moc"
