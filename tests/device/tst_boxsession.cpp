// The box session without any window: the handshake and the send operations against
// the simulated box on a pseudo-terminal, seen through the bytes the box received and
// the session's state and signals.
#include <QElapsedTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "errorreport.h"
#include "boxsession.h"
#include "comport.h"
#include "protocol.h"
#include "faketicksource.h"
#include "ticksource.h"
#include "boxsimulator.h"
#include "boxsessiontestaccess.h"

Q_DECLARE_METATYPE(BoxSimOptions)
using SessionOperation = std::function<void(BoxSession &)>;
Q_DECLARE_METATYPE(SessionOperation)

namespace {

// Only there so that a hang fails instead of blocking.
constexpr int BoundMs = 30000;

// The session's signals in the order they came. The device text grows one signal per
// byte: its run shows as one entry with the text it reached.
class SignalLog : public QObject {
 public:
  explicit SignalLog(BoxSession &session) : QObject(&session) {
    connect(&session, &BoxSession::connecting, this, [this] { note(QStringLiteral("connecting")); });
    connect(&session, &BoxSession::openFailed, this, [this](const QString &port, PortOpenError::Cause cause) {
      note(QStringLiteral("openFailed %1 %2").arg(port).arg(cause));
    });
    connect(&session, &BoxSession::connectedChanged, this,
            [this](bool on) { note(on ? QStringLiteral("connected") : QStringLiteral("disconnected")); });
    connect(&session, &BoxSession::portOpened, this, [this] { note(QStringLiteral("portOpened")); });
    connect(&session, &BoxSession::portClosed, this, [this] { note(QStringLiteral("portClosed")); });
    connect(&session, &BoxSession::handshakeStarted, this, [this] { note(QStringLiteral("handshakeStarted")); });
    connect(&session, &BoxSession::deviceTextChanged, this, [this](const QByteArray &text) {
      const QString entry = QStringLiteral("deviceText ") + QString::fromLatin1(text);
      if (!entries.isEmpty() && entries.last().startsWith(QLatin1String("deviceText ")))
        entries.last() = entry;
      else
        entries.append(entry);
    });
    connect(&session, &BoxSession::versionRead, this,
            [this](int major, int minor) { note(QStringLiteral("version %1.%2").arg(major).arg(minor)); });
    connect(&session, &BoxSession::compatibleModeRead, this,
            [this](bool on) { note(QStringLiteral("compatible %1").arg(on)); });
    connect(&session, &BoxSession::switchTimeRead, this,
            [this](int ms) { note(QStringLiteral("switchTime %1").arg(ms)); });
    connect(&session, &BoxSession::handshakeFailed, this, [this] { note(QStringLiteral("handshakeFailed")); });
    connect(&session, &BoxSession::handshakeFinished, this, [this] { note(QStringLiteral("handshakeFinished")); });
    connect(&session, &BoxSession::infraredAddressChanged, this,
            [this](int number) { note(QStringLiteral("address %1").arg(number)); });
  }
  QStringList entries;

 private:
  void note(const QString &entry) { entries.append(entry); }
};

const QByteArray HandshakeBytes = QByteArray("*D") + "*V" + "*c?" + "*E?";

}  // namespace

class TestBoxSession : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void handshakeOutcomes_data();
  void handshakeOutcomes();
  void openFailures_data();
  void openFailures();
  void sendOperations_data();
  void sendOperations();
  void sentSwitchTimeIsRecorded();
  void openDuringAHandshakeStartsNoSecondOne();

 private:
  // Everything the box received up to a marker written after it: what precedes the
  // marker was sent, nothing else was.
  QByteArray receivedUpToMarker();

  std::shared_ptr<FakeTickSource> ticks;
  std::unique_ptr<BoxSimulator> box;
  std::unique_ptr<BoxSession> session;
};

void TestBoxSession::init() {
  // A handshake error is the session's own business; anything reported is a fault.
  setErrorPresenter([](const QString &text) { QFAIL(qPrintable(QStringLiteral("error report: ") + text)); });
  ticks = std::make_shared<FakeTickSource>();
  session = std::make_unique<BoxSession>(ticks);
}

void TestBoxSession::cleanup() {
  session.reset();
  box.reset();
}

QByteArray TestBoxSession::receivedUpToMarker() {
  const QByteArray marker = protocol::cmdEasyWaveKey(0xFF, 0xFF);
  session->write(marker);
  // The bytes sent before the marker may still be on their way, so the wait is for
  // the marker itself, not for a count taken before it was written.
  QElapsedTimer waited;
  waited.start();
  while (!box->received().endsWith(marker) && waited.elapsed() < BoundMs)
    box->waitForReceived(int(box->received().size()) + 1, int(BoundMs - waited.elapsed()));
  if (!box->received().endsWith(marker)) return QByteArrayLiteral("<no marker: ") + box->received().toHex(' ') + '>';
  QByteArray all = box->received();
  all.chop(marker.size());
  return all;
}

void TestBoxSession::handshakeOutcomes_data() {
  QTest::addColumn<BoxSimOptions>("options");
  QTest::addColumn<QByteArray>("received");
  QTest::addColumn<QStringList>("signalsSeen");
  QTest::addColumn<bool>("connected");
  QTest::addColumn<QByteArray>("deviceText");
  QTest::addColumn<int>("versionMajor");
  QTest::addColumn<int>("versionMinor");
  QTest::addColumn<bool>("compatible");
  QTest::addColumn<int>("switchTimeMs");
  QTest::addColumn<OpenOutcome::Kind>("outcome");  // what the command line acts on

  const QStringList opening{"connecting", "connected", "portOpened", "handshakeStarted"};
  BoxSimOptions good;
  good.compatible = 1;
  good.switchTime = 0x0A;  // the value byte is LF itself
  good.versionDigits = "020B";
  QTest::newRow("good box") << good << HandshakeBytes
                            << opening + QStringList{"deviceText Zuvanto for EasyWave", "version 2.11", "compatible 1",
                                                     "switchTime 1000", "handshakeFinished"}
                            << true << QByteArray("Zuvanto for EasyWave") << 2 << 11 << true << 1000
                            << OpenOutcome::Kind::Usable;

  // No version: the port closes again, and the version is unknown from then on.
  BoxSimOptions silent;
  silent.silent = true;
  QTest::newRow("silent") << silent << QByteArray("*D*V")
                          << opening + QStringList{"disconnected", "portClosed", "handshakeFinished"} << false
                          << QByteArray() << -1 << 0 << false << 0 << OpenOutcome::Kind::NoAnswer;

  // Identified all the same, without a device text.
  BoxSimOptions anonymous;
  anonymous.noIdentification = true;
  QTest::newRow("no identification") << anonymous << HandshakeBytes
                                     << opening + QStringList{"version 1.7", "compatible 0", "switchTime 1000",
                                                              "handshakeFinished"}
                                     << true << QByteArray() << 1 << 7 << false << 1000 << OpenOutcome::Kind::Usable;

  // The major digits are read, the rest is not: nothing more is asked, the port stays open.
  BoxSimOptions nonHex;
  nonHex.nonHexVersion = true;
  QTest::newRow("non-hex version") << nonHex << QByteArray("*D*V")
                                   << opening + QStringList{"deviceText Zuvanto for EasyWave", "handshakeFailed",
                                                            "handshakeFinished"}
                                   << true << QByteArray("Zuvanto for EasyWave") << 1 << 0 << false << 0
                                   << OpenOutcome::Kind::Unusable;

  // The plug goes while the version query comes in: its reply never comes, the read
  // meets the hung-up port, which closes.
  BoxSimOptions pulled;
  pulled.unplugAfterBytes = 3;
  QTest::newRow("pulled mid-handshake") << pulled << QByteArray("*D*")
                                        << opening + QStringList{"deviceText Zuvanto for EasyWave", "disconnected",
                                                                 "portClosed", "handshakeFailed", "handshakeFinished"}
                                        << false << QByteArray("Zuvanto for EasyWave") << -1 << 0 << false << 0
                                        << OpenOutcome::Kind::Lost;
}

void TestBoxSession::handshakeOutcomes() {
  QFETCH(BoxSimOptions, options);
  QFETCH(QByteArray, received);
  QFETCH(QStringList, signalsSeen);
  QFETCH(bool, connected);
  QFETCH(QByteArray, deviceText);
  QFETCH(int, versionMajor);
  QFETCH(int, versionMinor);
  QFETCH(bool, compatible);
  QFETCH(int, switchTimeMs);
  QFETCH(OpenOutcome::Kind, outcome);

  box = std::make_unique<BoxSimulator>(options);
  QString why;
  QVERIFY2(box->start(&why), qPrintable(why));
  auto *log = new SignalLog(*session);
  const QString port = box->portName();
  QCOMPARE(session->choosePort(port).kind, outcome);
  QCOMPARE(session->state().usable, outcome == OpenOutcome::Kind::Usable);

  QCOMPARE(log->entries, signalsSeen);
  QVERIFY(box->waitForReceived(received.size(), BoundMs));
  QCOMPARE(box->received(), received);
  const BoxState &state = session->state();
  QCOMPARE(session->connected(), connected);
  QCOMPARE(state.link, connected ? BoxState::Link::Open : BoxState::Link::Closed);
  QCOMPARE(state.portName, port);
  QCOMPARE(state.deviceText, deviceText);
  QCOMPARE(int(state.versionMajor), versionMajor);
  QCOMPARE(int(state.versionMinor), versionMinor);
  QCOMPARE(state.qelCompatible, compatible);
  QCOMPARE(state.switchTimeMs, switchTimeMs);
  QCOMPARE(state.infraredAddress, 1);
  if (connected) QCOMPARE(receivedUpToMarker(), received);
}

void TestBoxSession::openFailures_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<QStringList>("signalsSeen");
  QTest::addColumn<OpenOutcome::Kind>("outcome");
  QTest::addColumn<PortOpenError::Cause>("cause");

  // Nothing to open before a box was found: no reason to give.
  QTest::newRow("no port") << QString() << QStringList{"connecting"} << OpenOutcome::Kind::NoPort
                           << PortOpenError::Other;
  QTest::newRow("no such port")
      << QStringLiteral("/dev/zv-no-such-port")
      << QStringList{"connecting",
                     QStringLiteral("openFailed /dev/zv-no-such-port %1").arg(int(PortOpenError::NotFound))}
      << OpenOutcome::Kind::OpenFailed << PortOpenError::NotFound;
}

void TestBoxSession::openFailures() {
  QFETCH(QString, port);
  QFETCH(QStringList, signalsSeen);
  QFETCH(OpenOutcome::Kind, outcome);
  QFETCH(PortOpenError::Cause, cause);

  auto *log = new SignalLog(*session);
  const OpenOutcome result = session->choosePort(port);
  QCOMPARE(result.kind, outcome);
  QCOMPARE(result.cause, cause);
  QCOMPARE(log->entries, signalsSeen);
  QVERIFY(!session->connected());
  QCOMPARE(session->state().link, BoxState::Link::Closed);
  QCOMPARE(int(session->state().versionMajor), 0);  // no port has closed yet
}

void TestBoxSession::sendOperations_data() {
  QTest::addColumn<bool>("handshaking");
  QTest::addColumn<SessionOperation>("operation");
  QTest::addColumn<QByteArray>("sent");

  const QList<std::tuple<const char *, SessionOperation, QByteArray, QByteArray>> rows{
      // name, operation, bytes when free, bytes during a handshake
      {"EasyWave key", [](BoxSession &s) { s.sendEasyWaveKey(260, 3); }, QByteArray("*t\x04\x03"), QByteArray()},
      {"infrared key", [](BoxSession &s) { s.sendInfraredKey(0x10E, -1); }, QByteArray("*i\x0E\xFF"), QByteArray()},
      {"release", [](BoxSession &s) { s.sendKeyRelease(); }, QByteArray("**"), QByteArray("**")},
      {"extra contact", [](BoxSession &s) { s.sendExtraContact(false, 0x0C); }, QByteArray("*e"), QByteArray("*e")},
      {"extra contact by infrared", [](BoxSession &s) { s.sendExtraContact(true, 0x0D); }, QByteArray("*i\x0D\x02"),
       QByteArray()},
      {"switch time", [](BoxSession &s) { s.sendSwitchTime(2500); }, QByteArray("*E\x19"), QByteArray("*E\x19")},
      {"compatible mode on", [](BoxSession &s) { s.setQelCompatible(true); }, QByteArray("*c\x01"), QByteArray()},
      {"address",
       [](BoxSession &s) {
         s.setInfraredAddress(3);
         s.sendInfraredAddress();
       },
       QByteArray("*a\x0E"), QByteArray()},
      // The address buttons are off in the compatible mode: nothing goes out.
      {"address in compatible mode",
       [](BoxSession &s) {
         s.setQelCompatible(true);
         s.setInfraredAddress(2);
         s.sendInfraredAddress();
       },
       QByteArray("*c\x01"), QByteArray()},
  };
  for (const auto &[name, op, free, busy] : rows) {
    QTest::newRow(name) << false << op << free;
    QTest::addRow("%s during a handshake", name) << true << op << busy;
  }
}

void TestBoxSession::sendOperations() {
  QFETCH(bool, handshaking);
  QFETCH(SessionOperation, operation);
  QFETCH(QByteArray, sent);

  box = std::make_unique<BoxSimulator>();
  QString why;
  QVERIFY2(box->start(&why), qPrintable(why));
  session->choosePort(box->portName());
  QVERIFY(box->waitForReceived(HandshakeBytes.size(), BoundMs));
  box->clearReceived();

  BoxSessionTestAccess::holdHandshake(*session, handshaking);
  operation(*session);
  BoxSessionTestAccess::holdHandshake(*session, false);
  QCOMPARE(receivedUpToMarker().toHex(' '), sent.toHex(' '));
}

// A value sent is the box's from then on: every front end reads it from the state.
void TestBoxSession::sentSwitchTimeIsRecorded() {
  box = std::make_unique<BoxSimulator>();
  QString why;
  QVERIFY2(box->start(&why), qPrintable(why));
  session->choosePort(box->portName());
  QCOMPARE(session->state().switchTimeMs, 1000);
  session->sendSwitchTime(2500);
  QCOMPARE(session->state().switchTimeMs, 2500);
  QCOMPARE(receivedUpToMarker().right(3), QByteArray("*E\x19"));
}

void TestBoxSession::openDuringAHandshakeStartsNoSecondOne() {
  box = std::make_unique<BoxSimulator>();
  QString why;
  QVERIFY2(box->start(&why), qPrintable(why));
  session->choosePort(box->portName());
  QVERIFY(box->waitForReceived(HandshakeBytes.size(), BoundMs));
  QCOMPARE(session->state().deviceText, QByteArray("Zuvanto for EasyWave"));
  box->clearReceived();

  BoxSessionTestAccess::holdHandshake(*session, true);
  auto *log = new SignalLog(*session);
  session->choosePort(box->portName());
  QCOMPARE(log->entries,
           (QStringList{"disconnected", "portClosed", "connecting", "connected", "portOpened", "handshakeFinished"}));
  QVERIFY(session->handshaking());
  QCOMPARE(session->state().deviceText, QByteArray());
  BoxSessionTestAccess::holdHandshake(*session, false);
  QCOMPARE(session->state().link, BoxState::Link::Open);
  QCOMPARE(receivedUpToMarker(), QByteArray());
}

QTEST_GUILESS_MAIN(TestBoxSession)
#include "tst_boxsession.moc"
