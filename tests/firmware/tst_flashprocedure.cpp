// The flash procedure without any window: the simulated box on a pseudo-terminal in a
// bus folder, its bootloader reported by the simulator itself, and the dfu-programmer
// stand-in as a real child process in a pseudo-terminal.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "errorreport.h"
#include "faketicksource.h"
#include "ticksource.h"
#include "flashprocedure.h"
#include "flasherruns.h"
#include "boxsimulator.h"
#include "flasherstandin.h"
#include "testplatform.h"

namespace {

// Generous bound that only turns a hang into a failure.
constexpr int kBound = 60000;

const QByteArray kImageHex = ":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n";
const QByteArray kEepromHex = ":0400000001020304F2\n:00000001FF\n";
const QString kImage = QStringLiteral("Zuvanto for EasyWave V1.09.hex");
const QString kEeprom = QStringLiteral("Zuvanto for EasyWave V1.09.eep");

QString flasherRun(const QString &folder, const QStringList &arguments) {
  return (QStringList{folder} + arguments).join(u'\t');
}

// The procedure's signals in the order they came, without the flasher's output and
// the bootloader wait's dots (their number depends on how long the box takes).
//
// The launch is under way once the writing has ended, however it ended; one that is
// not is an event of its own. A box that nobody launched cannot come back, so the
// test ends its wait for the box at once (launched false) instead of after its bound.
struct Recorder {
  QStringList events;
  QString output;
  int dots = 0;
  bool launched = true;

  explicit Recorder(FlashProcedure &p) {
    QObject::connect(&p, &FlashProcedure::logCleared, [this] { events.append(QStringLiteral("cleared")); });
    QObject::connect(&p, &FlashProcedure::logLine,
                     [this](const QString &l) { events.append(QStringLiteral("line ") + l); });
    QObject::connect(&p, &FlashProcedure::bootloaderWaitPassed, [this] { ++dots; });
    QObject::connect(&p, &FlashProcedure::flasherOutput, [this](const QString &piece) { output += piece; });
    QObject::connect(&p, &FlashProcedure::written, [this, &p](bool ok, const QString &reason) {
      events.append(QStringLiteral("written %1 %2").arg(ok ? "ok" : "failed", reason));
      launched = flasherRunning(p);
      if (!launched) events.append(QStringLiteral("no launch under way"));
    });
    QObject::connect(&p, &FlashProcedure::finished, [this](FlashProcedure::Result r, const QString &reason) {
      events.append(QStringLiteral("finished %1 %2").arg(QVariant::fromValue(r).toString(), reason));
    });
  }
};

}  // namespace

class TestFlashProcedure : public QObject {
  Q_OBJECT

 private slots:
  void outcomes_data() {
    QTest::addColumn<bool>("writeError");
    QTest::addColumn<bool>("sendBootloader");  // the box is told to enter its bootloader
    QTest::addColumn<bool>("boxComesBack");
    QTest::addColumn<bool>("eeprom");
    QTest::addColumn<FlashProcedure::Result>("result");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("flashLog");  // what the box's bootloader saw
    QTest::addColumn<QStringList>("runs");      // the flasher's runs after the version query

    const QString folder = QStringLiteral("<folder>");
    const QString image = folder + u'/' + kImage;
    const QStringList imageRun{QStringLiteral("atxmega32a4u"),
                               QStringLiteral("flash"),
                               QStringLiteral("--force"),
                               QStringLiteral("--suppress-bootloader-mem"),
                               QStringLiteral("--suppress-validation"),
                               kImage};
    const QStringList eepromRun{QStringLiteral("atxmega32a4u"),
                                QStringLiteral("flash"),
                                QStringLiteral("--force"),
                                QStringLiteral("--eeprom"),
                                QStringLiteral("--suppress-validation"),
                                folder + u'/' + kEeprom};
    const QStringList launchRun{QStringLiteral("atxmega32a4u"), QStringLiteral("launch"), QStringLiteral("--no-reset")};
    auto run = [&](const QStringList &args) { return flasherRun(folder, args); };
    const QStringList begin{QStringLiteral("cleared"), QStringLiteral("line Waiting for device ."),
                            QStringLiteral("line Writing ROM.")};

    QTest::newRow("success") << false << true << true << false << FlashProcedure::Result::Succeeded
                             << begin + QStringList{QStringLiteral("line Exit code 0."),
                                                    QStringLiteral("line Reset...."), QStringLiteral("cleared"),
                                                    QStringLiteral("written ok "),
                                                    QStringLiteral("finished Succeeded ")}
                             << QStringList{QStringLiteral("flash ") + image, QStringLiteral("launch")}
                             << QStringList{run(imageRun), run(launchRun)};
    const QString writeFailed =
        QStringLiteral("Writing the firmware failed. Memory write error, use debug for more info.");
    QTest::newRow("failed image run") << true << true << true << true << FlashProcedure::Result::Failed
                                      << begin + QStringList{QStringLiteral("line Exit code 1."),
                                                             QStringLiteral("line Reset...."),
                                                             QStringLiteral("cleared"),
                                                             QStringLiteral("written failed ") + writeFailed,
                                                             QStringLiteral("finished Failed ") + writeFailed}
                                      << QStringList{QStringLiteral("failed ") + image, QStringLiteral("launch")}
                                      << QStringList{run(imageRun), run(launchRun)};
    QTest::newRow("with EEPROM") << false << true << true << true << FlashProcedure::Result::Succeeded
                                 << begin + QStringList{QStringLiteral("line Exit code 0."),
                                                        QStringLiteral("line Writing EEPROM."),
                                                        QStringLiteral("line Exit code 0."),
                                                        QStringLiteral("line Reset...."),
                                                        QStringLiteral("cleared"),
                                                        QStringLiteral("written ok "),
                                                        QStringLiteral("finished Succeeded ")}
                                 << QStringList{QStringLiteral("flash ") + image,
                                                QStringLiteral("eeprom ") + folder + u'/' + kEeprom,
                                                QStringLiteral("launch")}
                                 << QStringList{run(imageRun), run(eepromRun), run(launchRun)};
    const QString noBootloader = QStringLiteral("The box's bootloader did not appear within 0.5 s.");
    QTest::newRow("no bootloader within the limit") << false << false << true << false << FlashProcedure::Result::Failed
                                                    << QStringList{QStringLiteral("cleared"),
                                                                   QStringLiteral("line Waiting for device ."),
                                                                   QStringLiteral("line ") + noBootloader,
                                                                   QStringLiteral("line Reset...."),
                                                                   QStringLiteral("cleared"),
                                                                   QStringLiteral("written failed ") + noBootloader,
                                                                   QStringLiteral("finished Failed ") + noBootloader}
                                                    << QStringList() << QStringList{run(launchRun)};
    const QString notBack = QStringLiteral(
        "The firmware was written, but the box has not come back yet. "
        "Unplug the box and plug it in again.");
    // After a failed write the box is launched too; when it does not come back, the
    // failure's reason also says how to bring it back.
    QTest::newRow("failed image run, box not back")
        << true << true << false << false << FlashProcedure::Result::Failed
        << begin +
               QStringList{QStringLiteral("line Exit code 1."), QStringLiteral("line Reset...."),
                           QStringLiteral("cleared"), QStringLiteral("written failed ") + writeFailed,
                           QStringLiteral("finished Failed ") + writeFailed +
                               QStringLiteral(" The box has not come back yet. Unplug the box and plug it in again.")}
        << QStringList{QStringLiteral("failed ") + image, QStringLiteral("launch")}
        << QStringList{run(imageRun), run(launchRun)};
    QTest::newRow("box not back") << false << true << false << false << FlashProcedure::Result::BoxNotBack
                                  << begin + QStringList{QStringLiteral("line Exit code 0."),
                                                         QStringLiteral("line Reset...."), QStringLiteral("cleared"),
                                                         QStringLiteral("written ok "),
                                                         QStringLiteral("finished BoxNotBack ") + notBack}
                                  << QStringList{QStringLiteral("flash ") + image, QStringLiteral("launch")}
                                  << QStringList{run(imageRun), run(launchRun)};
  }

  void outcomes() {
    QFETCH(bool, writeError);
    QFETCH(bool, sendBootloader);
    QFETCH(bool, boxComesBack);
    QFETCH(bool, eeprom);
    QFETCH(FlashProcedure::Result, result);
    QFETCH(QStringList, events);
    QFETCH(QStringList, flashLog);
    QFETCH(QStringList, runs);

    TestPlatform env;
    const QString bus = env.path(QStringLiteral("bus"));
    const QString folder = env.firmwareDir();
    QVERIFY(QDir().mkpath(bus) && QDir().mkpath(folder));
    writeFile(QDir(folder).filePath(kImage), kImageHex);
    writeFile(QDir(folder).filePath(kEeprom), kEepromHex);
    FlasherStandInOptions flasher;
    flasher.writeError = writeError;
    QString error;
    QVERIFY2(!installFlasherStandIn(folder, bus, flasher, &error).isEmpty(), qPrintable(error));

    BoxSimOptions options;
    if (!boxComesBack) options.restartDelayMs = 10 * kBound;
    BoxSimulator box(options);
    QVERIFY2(box.plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    QFile port(box.portName());
    QVERIFY(port.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

    // The reset wait runs on a clock that only moves when slept on.
    env.platform.ticks = std::make_shared<FakeTickSource>();
    env.platform.bootloaderTimeoutMs = sendBootloader ? kBound : 500;
    env.platform.boxReturnTimeoutMs = boxComesBack ? kBound : 1000;
    Recorder *recorder = nullptr;  // made once the procedure exists
    FlashProcedure procedure(env.platform, folder,
                             {[&] {
                                if (sendBootloader) port.write("*U");
                              },
                              [&] { return !recorder->launched || box.state() == BoxSimulator::State::Serial; }});
    Recorder seen(procedure);
    recorder = &seen;
    // In place of the hot-plug handling: the bootloader has arrived once its file is on the bus.
    QTimer busWatch;
    busWatch.setInterval(5);
    connect(&busWatch, &QTimer::timeout, &procedure, [&] {
      if (box.state() == BoxSimulator::State::Bootloader && !box.busFilePath().isEmpty())
        procedure.onBootloaderArrived();
    });
    busWatch.start();

    // In automatic mode the image goes by its bare name; the EEPROM run needs the full path.
    const QString image = eeprom ? QDir(folder).filePath(kImage) : kImage;
    const FlashProcedure::Result got = procedure.start(image, eeprom);
    QVERIFY2(got == result, qPrintable(seen.events.join(u'|') + u'|' + seen.output));

    QStringList expectedEvents = events;
    expectedEvents.replaceInStrings(QStringLiteral("<folder>"), folder);
    QCOMPARE(seen.events, expectedEvents);
    QCOMPARE(procedure.reason(),
             result == FlashProcedure::Result::Succeeded ? QString() : expectedEvents.last().section(u' ', 2));
    QVERIFY(!procedure.running());
    QCOMPARE_GE(seen.dots, sendBootloader ? 0 : 1);
    QCOMPARE(box.received(), sendBootloader ? QByteArray("*U") : QByteArray());
    if (!writeError && sendBootloader)
      QVERIFY2(seen.output.contains(QStringLiteral("Success")), qPrintable(seen.output));

    // The launch goes on after the procedure has returned: the runs are compared once it
    // is over, the box's memory once the box has taken it (flasherruns.h).
    QStringList expectedRuns = runs;
    expectedRuns.replaceInStrings(QStringLiteral("<folder>"), folder);
    if (eeprom)
      expectedRuns.replaceInStrings(QStringLiteral("\t") + kImage,
                                    QStringLiteral("\t") + QDir(folder).filePath(kImage));
    expectedRuns.prepend(flasherRun(QDir::currentPath(), {QStringLiteral("--version")}));
    QTRY_VERIFY_WITH_TIMEOUT(!flasherRunning(procedure), kBound);
    QCOMPARE(flasherStandInRuns(bus), expectedRuns);
    QStringList expectedFlashLog = flashLog;
    expectedFlashLog.replaceInStrings(QStringLiteral("<folder>"), folder);
    if (sendBootloader) QTRY_VERIFY_WITH_TIMEOUT(box.flashLog().contains(QStringLiteral("launch")), kBound);
    QCOMPARE(box.flashLog(), expectedFlashLog);
  }

  // A box left in its bootloader by an update that did not finish: the procedure writes
  // to it at once, without the bootloader command and without waiting for a bootloader.
  void writesToABoxAlreadyInItsBootloader() {
    TestPlatform env;
    const QString bus = env.path(QStringLiteral("bus"));
    const QString folder = env.firmwareDir();
    QVERIFY(QDir().mkpath(bus) && QDir().mkpath(folder));
    writeFile(QDir(folder).filePath(kImage), kImageHex);
    QString error;
    QVERIFY2(!installFlasherStandIn(folder, bus, {}, &error).isEmpty(), qPrintable(error));
    BoxSimulator box;
    QVERIFY2(box.plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    QFile port(box.portName());
    QVERIFY(port.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    port.write("*U");
    QVERIFY(box.waitForState(BoxSimulator::State::Bootloader, kBound));
    port.close();
    QTRY_VERIFY_WITH_TIMEOUT(!box.busFilePath().isEmpty(), kBound);

    env.platform.ticks = std::make_shared<FakeTickSource>();
    env.platform.bootloaderTimeoutMs = 1;  // would fail at once if it were awaited
    env.platform.boxReturnTimeoutMs = kBound;
    bool asked = false;
    FlashProcedure procedure(env.platform, folder,
                             {[&] { asked = true; }, [&] { return box.state() == BoxSimulator::State::Serial; }});
    QList<bool> running;
    connect(&procedure, &FlashProcedure::runningChanged, this, [&running](bool on) { running.append(on); });
    Recorder seen(procedure);

    QCOMPARE(procedure.startInBootloader(kImage, false), FlashProcedure::Result::Succeeded);
    QCOMPARE(seen.events, (QStringList{QStringLiteral("cleared"), QStringLiteral("line Writing ROM."),
                                       QStringLiteral("line Exit code 0."), QStringLiteral("line Reset...."),
                                       QStringLiteral("cleared"), QStringLiteral("written ok "),
                                       QStringLiteral("finished Succeeded ")}));
    QVERIFY(!asked);
    QCOMPARE(seen.dots, 0);
    QCOMPARE(running, (QList<bool>{true, false}));
    QCOMPARE(box.flashLog(),
             (QStringList{QStringLiteral("flash ") + QDir(folder).filePath(kImage), QStringLiteral("launch")}));
    QCOMPARE(box.received(), QByteArray("*U"));  // only the test's own
  }

  // Problems found before the box is touched stop the procedure with an error and send nothing.
  void refusedBeforeTheBoxIsTouched_data() {
    QTest::addColumn<bool>("imagePresent");
    QTest::addColumn<QByteArray>("imageContent");
    QTest::addColumn<bool>("oldFlasher");
    QTest::addColumn<QString>("olderImage");  // a good image beside it; empty: none
    // The error's text, whole where it ends in a full stop, else its start; %1: the firmware folder.
    QTest::addColumn<QString>("message");
    const QByteArray badChecksum(":100000000C9434000C9446000C9446000C9446006B\n:00000001FF\n");
    const QString damaged =
        QStringLiteral("The firmware image %1/") + kImage +
        QStringLiteral(" is damaged: the checksum of line 1 is wrong. Nothing was sent to the box.");
    QTest::newRow("image gone") << false << kImageHex << false << QString() << QStringLiteral("The firmware file ");
    QTest::newRow("flasher too old") << true << kImageHex << true << QString() << QString();
    QTest::newRow("damaged image") << true << badChecksum << false << QString() << damaged;
    // The newest image is the one offered: the refusal says how to get at the older one.
    QTest::newRow("damaged image beside an older one")
        << true << badChecksum << false << QStringLiteral("Zuvanto for EasyWave V1.08.hex")
        << damaged + QStringLiteral(" To write an older image, delete ") + kImage +
               QStringLiteral(
                   " from the firmware folder, or choose the image yourself (Flash_Explicit=TRUE in the "
                   "settings file, see the manual).");
    // The image is checked before the flasher is asked for its version.
    QTest::newRow("damaged image, flasher too old")
        << true << QByteArray(":0100000055AA\n") << true << QString()
        << QStringLiteral("The firmware image %1/") + kImage +
               QStringLiteral(
                   " is damaged: its end record is missing, the file may be cut short. "
                   "Nothing was sent to the box.");
  }
  void refusedBeforeTheBoxIsTouched() {
    QFETCH(bool, imagePresent);
    QFETCH(QByteArray, imageContent);
    QFETCH(bool, oldFlasher);
    QFETCH(QString, olderImage);
    QFETCH(QString, message);

    TestPlatform env;
    const QString bus = env.path(QStringLiteral("bus"));
    const QString folder = env.firmwareDir();
    QVERIFY(QDir().mkpath(bus) && QDir().mkpath(folder));
    if (imagePresent) writeFile(QDir(folder).filePath(kImage), imageContent);
    if (!olderImage.isEmpty()) writeFile(QDir(folder).filePath(olderImage), kImageHex);
    if (message.contains(u'%')) message = message.arg(folder);
    FlasherStandInOptions flasher;
    flasher.oldVersion = oldFlasher;
    QVERIFY(!installFlasherStandIn(folder, bus, flasher).isEmpty());
    bool asked = false;
    FlashProcedure procedure(env.platform, folder, {[&] { asked = true; }, {}});
    Recorder seen(procedure);
    QString thrown;
    try {
      procedure.start(kImage, false);
    } catch (const ZvError &e) {
      thrown = QString::fromUtf8(e.what());
    }
    QVERIFY(!thrown.isEmpty());
    if (message.endsWith(u'.'))
      QCOMPARE(thrown, message);
    else if (!message.isEmpty())
      QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
    else
      QVERIFY2(thrown.contains(QStringLiteral("0.7.2")), qPrintable(thrown));
    QVERIFY(!asked);
    QCOMPARE(seen.events, QStringList());
    QVERIFY(!procedure.running());
  }

 private:
  static void writeFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
  }
};

QTEST_GUILESS_MAIN(TestFlashProcedure)
#include "tst_flashprocedure.moc"
