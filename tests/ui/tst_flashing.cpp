// The flashing procedure end to end: the real windows (offscreen), the simulated box on
// a pseudo-terminal plugged into a bus folder that the program watches, and the
// dfu-programmer stand-in (a real child process in a pseudo-terminal) flashing the
// simulated bootloader. The system's own dfu-programmer is run for the refusal of an
// old flasher.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlock>
#include <QtTest>

#include "settingsstore.h"
#include "comport.h"
#include "imageselection.h"
#include "flasherruns.h"
#include "flashrig.h"

namespace {

const QString kWaitingLine = QStringLiteral(R"(Waiting for device \.\.+)");  // at least one dot added
const QString kBarDone = QStringLiteral(R"(\[>{32}\]  Success)");

QLabel *okImage() { return updatePart<QLabel>("okImage"); }
QLabel *failImage() { return updatePart<QLabel>("failImage"); }
QString label1() { return updatePart<QLabel>("warningLabel")->text(); }
QToolButton *proceedButton() { return updatePart<QToolButton>("proceedButton"); }
QPushButton *closeButton() { return updatePart<QPushButton>("closeButton"); }

bool buttonsEnabled() { return proceedButton()->isEnabled() && closeButton()->isEnabled(); }

QString versionLabel() { return mainPart<QLabel>("firmwareLabel")->text(); }

// One run of the flasher as the stand-in recorded it: working folder and arguments.
QString flasherRun(const QString &folder, const QStringList &arguments) {
  return (QStringList{folder} + arguments).join(u'\t');
}
QString versionRun() { return flasherRun(QDir::currentPath(), {QStringLiteral("--version")}); }
QString imageRun(const QString &folder, const QString &image) {
  return flasherRun(folder,
                    {QStringLiteral("atxmega32a4u"), QStringLiteral("flash"), QStringLiteral("--force"),
                     QStringLiteral("--suppress-bootloader-mem"), QStringLiteral("--suppress-validation"), image});
}
QString eepromFlashRun(const QString &folder, const QString &eeprom) {
  return flasherRun(folder, {QStringLiteral("atxmega32a4u"), QStringLiteral("flash"), QStringLiteral("--force"),
                             QStringLiteral("--eeprom"), QStringLiteral("--suppress-validation"), eeprom});
}
QString launchRun(const QString &folder) {
  return flasherRun(folder, {QStringLiteral("atxmega32a4u"), QStringLiteral("launch"), QStringLiteral("--no-reset")});
}

// The version the system's own dfu-programmer reports, asked directly; empty when
// there is none.
QByteArray systemFlasherVersion() {
  QProcess flasher;
  flasher.setProcessChannelMode(QProcess::MergedChannels);
  flasher.start(QStringLiteral("/usr/bin/dfu-programmer"), {QStringLiteral("--version")});
  if (!flasher.waitForFinished(kBound)) return {};
  return flasher.readAll().trimmed();
}

// Picks `name` in the chooser that the firmware window shows first in explicit mode.
void chooseInChooser(const QString &name) {
  whenReady([] { return firmwareFileDialog() && firmwareFileDialog()->isVisible(); },
            [name] {
              auto *list = chooserPart<QListWidget>("fileList");
              const auto items = list->findItems(name, Qt::MatchExactly);
              if (!items.isEmpty()) list->setCurrentItem(items.first());
              QTest::mouseClick(chooserPart<QPushButton>("selectButton"), Qt::LeftButton);
              if (firmwareFileDialog()->isVisible())  // nothing to select: leave by the close box
                firmwareFileDialog()->close();
            });
}

}  // namespace

class TestFlashing : public QObject {
  Q_OBJECT

  std::unique_ptr<FlashRig> rig;

  // The usual scene: two images newer than the box at 1.7 and the stand-in.
  void setUpScene(const FlasherStandInOptions &flasher = {}, const BoxSimOptions &boxOptions = {}) {
    rig->writeFirmwareFile(imageName("08"), kImageHex);
    rig->writeFirmwareFile(imageName("09"), kImageHex);
    QVERIFY(rig->installStandIn(flasher));
    BoxSimOptions options = boxOptions;
    QVERIFY(rig->plugInBox(options));
  }

  void startConnected(bool withWatcher = true) {
    rig->startProgram(withWatcher);
    QCOMPARE(versionLabel(), QStringLiteral("V1.7"));
  }

  // Shows the firmware window (not modally, so the test can click in it).
  void showFirmwareWindow() {
    firmwareUpdateDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareUpdateDialog()));
  }

  // The box back as its serial device after its launch, with the version it now reports.
  void expectBoxBack(const QString &version) {
    QTRY_VERIFY_WITH_TIMEOUT(rig->box->state() == BoxSimulator::State::Serial, kBound);
    QTRY_COMPARE_WITH_TIMEOUT(versionLabel(), version, kBound);
    QVERIFY(session().port().connected());
    QCOMPARE(session().port().portName(), rig->box->portName());
  }

  // The flasher is refused before the box is sent into its bootloader.
  void expectRefusedBeforeBootloader(const QString &report) {
    QCOMPARE(rig->reports, QStringList{report});
    QCOMPARE(label1(), report);
    QVERIFY(buttonsEnabled());
    QVERIFY(!firmwareUpdateDialog()->running());
    QVERIFY(!rig->receivedUpToMarker().contains("*U"));
    QCOMPARE(rig->box->state(), BoxSimulator::State::Serial);
    QVERIFY(okImage()->isHidden() && failImage()->isHidden());
  }

 private slots:
  void init() { rig = std::make_unique<FlashRig>(); }
  void cleanup() { rig.reset(); }

  // Automatic mode through the main window's firmware button: the newest image goes
  // into the box through its bootloader, the log shows each step, and the box comes
  // back with the new version, after which nothing is offered any more.
  void automaticUpdateThroughTheFirmwareButton_data() {
    QTest::addColumn<bool>("realClock");
    QTest::newRow("busy waits on a test clock") << false;
    // As in the program: the hot-plug handling's settle waits run inside the wait for
    // the bootloader and take their real time.
    QTest::newRow("busy waits on the system clock") << true;
  }
  void automaticUpdateThroughTheFirmwareButton() {
    QFETCH(bool, realClock);
    rig->ticks->realClock = realClock;
    BoxSimOptions options;
    options.bootloaderDelayMs = 600;  // several passes of the wait
    setUpScene({}, options);
    startConnected();
    QVERIFY(firmwareOffered());
    QVERIFY(firmwareButtonShown());

    LogRecorder log;
    // The log's top line as it grew, with the time since the wait began, and the top
    // line as it stood when the bootloader was reported.
    QElapsedTimer waitClock;
    QList<QPair<qint64, QString>> topLines;
    auto *memo = updatePart<QPlainTextEdit>("logView");
    connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
      const QString top = memo->document()->firstBlock().text();
      if (!top.startsWith(QStringLiteral("Waiting for device ."))) return;
      if (topLines.isEmpty()) waitClock.start();
      if (topLines.isEmpty() || topLines.last().second != top) topLines.append({waitClock.elapsed(), top});
    });
    QString topAtArrival;
    whenReady([] { return flashProcedure()->bootloaderReady(); },
              [&] { topAtArrival = memo->document()->firstBlock().text(); });
    // How long the clock was slept on while "Reset...." was the log's last line.
    quint64 resetWaitMs = 0;
    rig->ticks->onSleep = [&](quint32 ms) {
      if (mainWindow() && logLines().last() == QStringLiteral("Reset....")) resetWaitMs += ms;
    };
    QString filelabel;
    bool enabledDuringRun = true;
    bool wasRunning = false;
    whenReady([] { return firmwareUpdateDialog()->isVisible(); },
              [&] {
                filelabel = updatePart<QLabel>("imageLabel")->text();
                whenReady([] { return firmwareUpdateDialog()->running(); },
                          [&] {
                            wasRunning = true;
                            enabledDuringRun = proceedButton()->isEnabled() || closeButton()->isEnabled();
                          });
                QTest::mouseClick(proceedButton(), Qt::LeftButton);
                QTest::mouseClick(closeButton(), Qt::LeftButton);
              });
    mainPart<QAction>("firmwareUpdateAction")->trigger();  // modal until closed
    rig->ticks->onSleep = nullptr;

    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    QCOMPARE(filelabel, imageName("09"));
    QVERIFY(wasRunning);
    QVERIFY(!enabledDuringRun);

    QString why;
    const QStringList full = log.fullLog();
    QVERIFY2(linesInOrder(full,
                          {kWaitingLine, QStringLiteral("Writing ROM."),
                           QStringLiteral(R"(0%\s+100%\s+Programming 0x[0-9A-F]+ bytes\.\.\.)"), kBarDone,
                           QStringLiteral(R"(0x[0-9A-F]+ bytes written into 0x8000 bytes memory.*)"),
                           QStringLiteral("Exit code 0."), QStringLiteral(R"(Reset\.\.\.\.)")},
                          &why),
             qPrintable(why));
    QVERIFY(!full.contains(QStringLiteral("Writing EEPROM.")));
    QCOMPARE(full.last(), QStringLiteral("Reset...."));
    // One dot per pass of 100 ms while the bootloader was awaited: no more than the
    // passes that fitted into the wait (timers may fire a little early), and, where
    // no settle wait holds up the loop, not far fewer (a busy machine delays some).
    QVERIFY(!topLines.isEmpty());
    QCOMPARE(topLines.first().second, QStringLiteral("Waiting for device ."));
    const qsizetype dots = full.first().size() - QStringLiteral("Waiting for device .").size();
    const qint64 waitedMs = topLines.last().first;
    const QString dotsInWait = QStringLiteral("%1 dots in %2 ms").arg(dots).arg(waitedMs);
    QVERIFY2(dots >= 1 && dots <= waitedMs / 95 + 1, qPrintable(dotsInWait));
    if (!realClock) {
      QVERIFY2(dots >= 3, qPrintable(dotsInWait));  // the box takes 600 ms to its bootloader
      QVERIFY2(dots >= waitedMs / 250, qPrintable(dotsInWait));
    }
    // The dots stopped once the bootloader was there: at most the dot of the pass
    // that saw it came after.
    QVERIFY(!topAtArrival.isEmpty());
    QVERIFY2(full.first() == topAtArrival || full.first() == topAtArrival + u'.',
             qPrintable(full.first() + QStringLiteral(" / at arrival: ") + topAtArrival));
    QCOMPARE(topLines.last().second, full.first());
    // The bar grew in the log piece by piece, as on a console.
    QVERIFY(log.sawLastLine([](const QString &l) {
      static const QRegularExpression partial(QStringLiteral(R"(^\[>{1,31}$)"));
      return partial.match(l).hasMatch();
    }));
    if (!realClock)  // on the test clock the rests add up exactly to the wait
      QCOMPARE_GE(resetWaitMs, quint64(3000));

    // The result: the log gone, the success picture, the buttons usable again.
    QVERIFY(updatePart<QPlainTextEdit>("logView")->isHidden());
    QVERIFY(!okImage()->isHidden());
    QVERIFY(failImage()->isHidden());
    QVERIFY(buttonsEnabled());

    // The launch run goes on in the background while the result is shown: the runs are
    // compared once it is over, the box's memory once the box has taken it.
    QTRY_VERIFY_WITH_TIMEOUT(!flasherRunning(*flashProcedure()), kBound);
    // In automatic mode the image goes by its bare name into the firmware folder.
    QCOMPARE(flasherStandInRuns(rig->bus),
             (QStringList{versionRun(), imageRun(rig->firmwareDir(), imageName("09")), launchRun(rig->firmwareDir())}));
    QTRY_VERIFY_WITH_TIMEOUT(rig->box->flashLog().contains(QStringLiteral("launch")), kBound);
    QCOMPARE(rig->box->flashLog(),
             (QStringList{QStringLiteral("flash ") + QDir(rig->firmwareDir()).filePath(imageName("09")),
                          QStringLiteral("launch")}));
    QVERIFY(rig->box->received().contains("*U"));

    expectBoxBack(QStringLiteral("V1.9"));
    QVERIFY(!firmwareOffered());
    QVERIFY(!firmwareButtonShown());
  }

  // Each flasher run is judged on its own output; exit codes are only reported.
  void outcomeOfTheImageRun_data() {
    QTest::addColumn<bool>("writeError");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("launchError");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("exitLine");
    QTest::addColumn<QString>("versionAfter");
    QTest::newRow("write error") << true << 0 << false << false << "Exit code 1."
                                 << "V1.7";
    QTest::newRow("error exit after a good write") << false << 3 << false << true << "Exit code 3."
                                                   << "V1.9";
    QTest::newRow("launch fails to release the device") << false << 0 << true << true << "Exit code 0."
                                                        << "V1.9";
  }
  void outcomeOfTheImageRun() {
    QFETCH(bool, writeError);
    QFETCH(int, exitCode);
    QFETCH(bool, launchError);
    QFETCH(bool, success);
    QFETCH(QString, exitLine);
    QFETCH(QString, versionAfter);

    FlasherStandInOptions flasher;
    flasher.writeError = writeError;
    flasher.exitCodeAfterSuccess = exitCode;
    flasher.launchError = launchError;
    setUpScene(flasher);
    startConnected();
    showFirmwareWindow();
    LogRecorder log;
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    const QStringList full = log.fullLog();
    QVERIFY2(full.contains(exitLine), qPrintable(full.join(u'\n')));
    QCOMPARE(okImage()->isHidden(), !success);
    QCOMPARE(failImage()->isHidden(), success);
    QVERIFY(buttonsEnabled());
    if (success) {
      QVERIFY(label1().startsWith(QStringLiteral("Attention!")));
    } else {
      QVERIFY(full.contains(QStringLiteral("[>>>>>>>>>> X  ERROR")));
      QVERIFY2(label1().contains(QStringLiteral("Writing the firmware failed.")), qPrintable(label1()));
      QVERIFY2(label1().contains(QStringLiteral("Memory write error")), qPrintable(label1()));
    }
    // The box is told to start its firmware after a failed write as well.
    QTRY_VERIFY_WITH_TIMEOUT(!flasherRunning(*flashProcedure()), kBound);
    QCOMPARE(flasherStandInRuns(rig->bus),
             (QStringList{versionRun(), imageRun(rig->firmwareDir(), imageName("09")), launchRun(rig->firmwareDir())}));
    QTRY_VERIFY_WITH_TIMEOUT(rig->box->flashLog().contains(QStringLiteral("launch")), kBound);
    expectBoxBack(versionAfter);

    // The result stays until the window is shown again, which starts afresh: the button
    // follows the box's new version.
    QVERIFY(okImage()->isHidden() != failImage()->isHidden());
    QTest::mouseClick(closeButton(), Qt::LeftButton);
    QVERIFY(!firmwareUpdateDialog()->isVisible());
    showFirmwareWindow();
    QVERIFY(okImage()->isHidden() && failImage()->isHidden());
    QVERIFY(!updatePart<QPlainTextEdit>("logView")->isHidden());
    QVERIFY(updatePart<QPlainTextEdit>("logView")->toPlainText().isEmpty());
    QVERIFY(label1().startsWith(QStringLiteral("Attention!")));
    QCOMPARE(proceedButton()->isEnabled(), !success);
  }

  // Explicit mode: the image comes from the chooser; with "Overwrite EEPROM" the EEPROM
  // file is written in a second run, and both runs must succeed.
  void explicitModeWithEeprom_data() {
    QTest::addColumn<bool>("eepromSetting");
    QTest::addColumn<QByteArray>("eepromContent");  // empty: no EEPROM file
    QTest::addColumn<bool>("eepromRun");
    QTest::addColumn<bool>("success");
    QTest::newRow("both runs succeed") << true << kEepromHex << true << true;
    QTest::newRow("only the image run succeeds") << true << kBrokenHex << true << false;
    QTest::newRow("EEPROM not wanted") << false << kEepromHex << false << true;
    QTest::newRow("EEPROM file missing") << true << QByteArray() << false << true;
  }
  void explicitModeWithEeprom() {
    QFETCH(bool, eepromSetting);
    QFETCH(QByteArray, eepromContent);
    QFETCH(bool, eepromRun);
    QFETCH(bool, success);

    // An older image than the box holds: explicit mode flashes whatever is chosen.
    rig->writeFirmwareFile(imageName("05"), kImageHex);
    if (!eepromContent.isEmpty())
      rig->writeFirmwareFile(QStringLiteral("Zuvanto for EasyWave V1.05.eep"), eepromContent);
    QVERIFY(rig->installStandIn());
    QVERIFY(rig->plugInBox());
    rig->env->writeConfig(QByteArray("[Application]\nLanguage=en\nFlash_Explicit=TRUE\nFlash_EEPROM=") +
                          (eepromSetting ? "TRUE" : "FALSE") + "\n");
    startConnected();
    QVERIFY(firmwareOffered());

    chooseInChooser(imageName("05"));
    showFirmwareWindow();
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), imageName("05"));
    QVERIFY(proceedButton()->isEnabled());
    LogRecorder log;
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    const QStringList full = log.fullLog();
    QString why;
    if (eepromRun) {
      QVERIFY2(linesInOrder(full,
                            {kWaitingLine, QStringLiteral("Writing ROM."), kBarDone, QStringLiteral("Exit code 0."),
                             QStringLiteral("Writing EEPROM."), QStringLiteral(R"(Reset\.\.\.\.)")},
                            &why),
               qPrintable(why));
    } else {
      QVERIFY2(linesInOrder(full, {QStringLiteral("Writing ROM."), kBarDone, QStringLiteral(R"(Reset\.\.\.\.)")}, &why),
               qPrintable(why));
      QVERIFY(!full.contains(QStringLiteral("Writing EEPROM.")));
    }
    QCOMPARE(okImage()->isHidden(), !success);
    QCOMPARE(failImage()->isHidden(), success);
    if (!success) QVERIFY2(label1().contains(QStringLiteral("Writing the EEPROM failed.")), qPrintable(label1()));
    QVERIFY(buttonsEnabled());

    const QString image = QDir(rig->firmwareDir()).filePath(imageName("05"));
    // In explicit mode both files go by their full paths.
    QStringList runs{versionRun(), imageRun(rig->firmwareDir(), image)};
    if (eepromRun) runs << eepromFlashRun(rig->firmwareDir(), eepromFileFor(image));
    runs << launchRun(rig->firmwareDir());
    QTRY_VERIFY_WITH_TIMEOUT(!flasherRunning(*flashProcedure()), kBound);
    QCOMPARE(flasherStandInRuns(rig->bus), runs);
    QTRY_VERIFY_WITH_TIMEOUT(rig->box->flashLog().contains(QStringLiteral("launch")), kBound);
    const QStringList flashed = rig->box->flashLog();
    QCOMPARE(flashed.first(), QStringLiteral("flash ") + image);
    QCOMPARE(flashed.contains(QStringLiteral("eeprom ") + eepromFileFor(image)), eepromRun && success);
    expectBoxBack(QStringLiteral("V1.5"));
  }

  // Explicit mode with nothing chosen stops before the box leaves for its bootloader.
  void explicitModeWithNothingChosen() {
    rig->writeFirmwareFile(imageName("08"), kImageHex);
    QVERIFY(rig->installStandIn());
    QVERIFY(rig->plugInBox());
    rig->env->writeConfig("[Application]\nLanguage=en\nFlash_Explicit=TRUE\n");
    startConnected();
    chooseInChooser(QString());
    showFirmwareWindow();
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), QString());
    QVERIFY(proceedButton()->isEnabled());
    QTest::mouseClick(proceedButton(), Qt::LeftButton);
    expectRefusedBeforeBootloader(
        QStringLiteral("No firmware file is selected. Close this window and open it again to choose one."));
  }

  // The image to flash went away after the list was filled (a link now leading
  // nowhere): nothing is sent to the box and the window says which file it cannot read.
  void imageGoneBeforeTheClick() {
    setUpScene();
    startConnected();
    showFirmwareWindow();
    const QString image = QDir(rig->firmwareDir()).filePath(imageName("09"));
    QVERIFY(QFile::remove(image));
    QVERIFY(QFile::link(rig->env->path(QStringLiteral("gone.hex")), image));
    QTest::mouseClick(proceedButton(), Qt::LeftButton);
    expectRefusedBeforeBootloader(QStringLiteral("The firmware file %1 cannot be read.").arg(image));
    QCOMPARE(flasherStandInRuns(rig->bus), QStringList());
  }

  // The bootloader never reaches the program (no USB watcher here): after the time limit
  // the procedure ends as a failure, and the launch still starts the box that does sit
  // in its bootloader. A close asked for meanwhile does not hide the failure.
  void noBootloaderWithinTheLimit() {
    setUpScene();
    rig->env->platform.bootloaderTimeoutMs = 3000;
    // Without the watcher the box is never connected again; its return is not awaited long.
    rig->env->platform.boxReturnTimeoutMs = 2000;
    startConnected(/*withWatcher=*/false);
    showFirmwareWindow();
    LogRecorder log;
    bool visibleAfterClose = false;
    bool visibleAfterEscape = false;
    whenReady([] { return logLines().value(0).endsWith(QStringLiteral("..")); },
              [&] {
                QTest::keyClick(firmwareUpdateDialog(), Qt::Key_Escape);
                visibleAfterEscape = firmwareUpdateDialog()->isVisible();
                firmwareUpdateDialog()->close();
                visibleAfterClose = firmwareUpdateDialog()->isVisible();
              });
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QVERIFY(visibleAfterEscape);
    QVERIFY(visibleAfterClose);
    QVERIFY(firmwareUpdateDialog()->isVisible());  // a failure keeps the window open with its reason
    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    const QStringList full = log.fullLog();
    QString why;
    QVERIFY2(linesInOrder(full, {kWaitingLine, QStringLiteral(R"(Reset\.\.\.\.)")}, &why), qPrintable(why));
    QVERIFY(!full.contains(QStringLiteral("Writing ROM.")));
    QVERIFY(!failImage()->isHidden());
    QVERIFY(okImage()->isHidden());
    // The box, unseen without the watcher, has not come back: the reason says what to do.
    QCOMPARE(label1(), QStringLiteral("The box's bootloader did not appear within 3 s. The box has not come back yet. "
                                      "Unplug the box and plug it in again."));
    QVERIFY(buttonsEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!flasherRunning(*flashProcedure()), kBound);
    QCOMPARE(flasherStandInRuns(rig->bus), (QStringList{versionRun(), launchRun(rig->firmwareDir())}));
    QTRY_VERIFY_WITH_TIMEOUT(rig->box->flashLog().contains(QStringLiteral("launch")), kBound);
    QCOMPARE(rig->box->flashLog(), QStringList{QStringLiteral("launch")});
    QVERIFY(rig->box->waitForState(BoxSimulator::State::Serial, kBound));
  }

  // The write succeeded but the box does not return after its launch: the success
  // picture stays, the window says how to bring the box back, and a close asked for
  // meanwhile does not hide that.
  void boxThatDoesNotComeBack() {
    BoxSimOptions box;
    box.restartDelayMs = 10 * kBound;
    setUpScene({}, box);
    rig->env->platform.boxReturnTimeoutMs = 2000;
    startConnected();
    showFirmwareWindow();
    whenReady([] { return firmwareUpdateDialog()->running(); }, [] { firmwareUpdateDialog()->close(); });
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    QVERIFY(firmwareUpdateDialog()->isVisible());
    QVERIFY(!okImage()->isHidden());
    QVERIFY(failImage()->isHidden());
    QCOMPARE(label1(), QStringLiteral("The firmware was written, but the box has not come back yet. "
                                      "Unplug the box and plug it in again."));
    QVERIFY(buttonsEnabled());
    QCOMPARE(rig->box->flashLog(),
             (QStringList{QStringLiteral("flash ") + QDir(rig->firmwareDir()).filePath(imageName("09")),
                          QStringLiteral("launch")}));
    QCOMPARE(session().state().versionMajor, qint16(-1));
  }

  // A flasher that hangs is ended after the time limit; the box is launched again.
  void hangingFlasher() {
    FlasherStandInOptions flasher;
    flasher.hang = true;
    setUpScene(flasher);
    rig->env->platform.flasherTimeoutMs = 4000;
    startConnected();
    showFirmwareWindow();
    LogRecorder log;
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    const QStringList full = log.fullLog();
    QString why;
    QVERIFY2(linesInOrder(full,
                          {QStringLiteral("Writing ROM."), QStringLiteral(R"(\[>+)"),
                           QStringLiteral("The flasher did not finish within 4 s and was ended."),
                           QStringLiteral(R"(Reset\.\.\.\.)")},
                          &why),
             qPrintable(why));
    QVERIFY(!failImage()->isHidden());
    QVERIFY2(label1().contains(QStringLiteral("did not finish within 4 s")), qPrintable(label1()));
    QVERIFY(buttonsEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!flasherRunning(*flashProcedure()), kBound);
    QCOMPARE(flasherStandInRuns(rig->bus),
             (QStringList{versionRun(), imageRun(rig->firmwareDir(), imageName("09")), launchRun(rig->firmwareDir())}));
    QTRY_VERIFY_WITH_TIMEOUT(rig->box->flashLog().contains(QStringLiteral("launch")), kBound);
    QCOMPARE(rig->box->flashLog(), QStringList{QStringLiteral("launch")});
    expectBoxBack(QStringLiteral("V1.7"));
  }

  // A missing flasher, or one older than 0.7.2, is refused before "*U" goes out.
  void flasherRefused_data() {
    QTest::addColumn<QString>("flasher");  // "stand-in 0.6.1", "none", "system"
    QTest::addColumn<QString>("report");   // "%1": the firmware folder
    QTest::newRow("too old") << "stand-in 0.6.1"
                             << "The flasher %1/dfu-programmer is version 0.6.1, which is too old. "
                                "dfu-programmer 0.7.2 or newer is needed.";
    QTest::newRow("missing") << "none"
                             << "The flasher dfu-programmer could not be started (program not found). "
                                "Please install dfu-programmer 0.7.2 or newer.";
    // Debian 12's own dfu-programmer, found on PATH.
    QTest::newRow("system 0.6.1") << "system"
                                  << "The flasher /usr/bin/dfu-programmer is version 0.6.1, which is too old. "
                                     "dfu-programmer 0.7.2 or newer is needed.";
  }
  void flasherRefused() {
    QFETCH(QString, flasher);
    QFETCH(QString, report);

    rig->writeFirmwareFile(imageName("08"), kImageHex);
    QVERIFY(rig->plugInBox());
    const QByteArray savedPath = qgetenv("PATH");
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });
    if (flasher == u"stand-in 0.6.1") {
      FlasherStandInOptions old;
      old.oldVersion = true;
      QVERIFY(rig->installStandIn(old));
    } else if (flasher == u"none") {
      const QString empty = rig->env->path(QStringLiteral("emptybin"));
      QDir().mkpath(empty);
      qputenv("PATH", QFile::encodeName(empty));
    } else {
      // Asked before the click and apart from the program, so that a program that
      // stopped refusing this version fails here instead of skipping.
      const QByteArray version = systemFlasherVersion();
      if (version.isEmpty()) QSKIP("the system's dfu-programmer is not installed");
      if (version != "dfu-programmer 0.6.1") QSKIP("the system's dfu-programmer is not version 0.6.1");
      qputenv("PATH", "/usr/bin");
    }
    startConnected();
    showFirmwareWindow();
    QTest::mouseClick(proceedButton(), Qt::LeftButton);
    expectRefusedBeforeBootloader(report.contains(u'%') ? report.arg(rig->firmwareDir()) : report);
  }

  // A damaged image is found before "*U": the box stays as it is, nothing is flashed.
  void damagedImageRefusedBeforeTheBootloader() {
    setUpScene();
    const QString image = QDir(rig->firmwareDir()).filePath(imageName("09"));
    rig->writeFirmwareFile(imageName("09"), ":100000000C9434000C94\n:00000001FF\n");
    startConnected();
    showFirmwareWindow();
    QTest::mouseClick(proceedButton(), Qt::LeftButton);
    // The folder holds older images too: the refusal says how to write one of them.
    expectRefusedBeforeBootloader(
        QStringLiteral("The firmware image %1 is damaged: line 1 is not an Intel HEX record. "
                       "Nothing was sent to the box. To write an older image, delete %2 from "
                       "the firmware folder, or choose the image yourself (Flash_Explicit=TRUE "
                       "in the settings file, see the manual).")
            .arg(image, imageName("09")));
    QCOMPARE(flasherStandInRuns(rig->bus), QStringList());
  }

  // A box left in its bootloader by an update that did not finish, found at start-up or
  // arriving while no update runs: the main window says so and offers the update, which
  // writes the newest image into it without "*U"; the box then comes back and is
  // connected.
  void boxLeftInItsBootloader_data() {
    QTest::addColumn<bool>("atStart");
    QTest::newRow("found at start-up") << true;
    QTest::newRow("arriving while no update runs") << false;
  }
  void boxLeftInItsBootloader() {
    QFETCH(bool, atStart);
    setUpScene();
    if (atStart) {
      QFile port(rig->box->portName());
      QVERIFY(port.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
      port.write("*U");
      QVERIFY(rig->box->waitForState(BoxSimulator::State::Bootloader, kBound));
      port.close();
      QTRY_VERIFY_WITH_TIMEOUT(!rig->box->busFilePath().isEmpty(), kBound);
      rig->startProgram();
      QCOMPARE(versionLabel(), QStringLiteral("connecting..."));
    } else {
      startConnected();
      session().write("*U");
      QVERIFY(rig->box->waitForState(BoxSimulator::State::Bootloader, kBound));
    }
    // A box going there by itself is first a lost box; its bootloader then explains it.
    auto *notice = mainPart<QLabel>("linkNotice");
    QTRY_COMPARE_WITH_TIMEOUT(notice->text(),
                              QStringLiteral("A box waits in its bootloader: its last firmware update did not finish. "
                                             "Click \"Firmware Update\" to write its firmware."),
                              kBound);
    QVERIFY(!notice->isHidden());
    QVERIFY(!mainPart<QToolButton>("bootloaderUpdateButton")->isHidden());
    QVERIFY(firmwareOffered());
    QVERIFY(!session().port().connected());
    rig->box->clearReceived();

    showFirmwareWindow();
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), imageName("09"));
    QVERIFY(proceedButton()->isEnabled());
    LogRecorder log;
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QVERIFY2(rig->reports.isEmpty(), qPrintable(rig->reports.join(u'|')));
    const QStringList full = log.fullLog();
    QString why;
    QVERIFY2(linesInOrder(full, {QStringLiteral("Writing ROM."), kBarDone, QStringLiteral(R"(Reset\.\.\.\.)")}, &why),
             qPrintable(why));
    QVERIFY2(!full.join(u'\n').contains(QStringLiteral("Waiting for device")), qPrintable(full.join(u'|')));
    QVERIFY(!okImage()->isHidden());
    QVERIFY(failImage()->isHidden());
    QCOMPARE(rig->box->flashLog(),
             (QStringList{QStringLiteral("flash ") + QDir(rig->firmwareDir()).filePath(imageName("09")),
                          QStringLiteral("launch")}));
    expectBoxBack(QStringLiteral("V1.9"));
    QVERIFY(!rig->box->received().contains("*U"));
    QVERIFY(notice->isHidden());
    QVERIFY(mainPart<QToolButton>("bootloaderUpdateButton")->isHidden());
  }

  // "*U" on a port that closed meanwhile: the missing box is reported, the log keeps
  // its first line, no picture is shown and the buttons work again.
  void bootloaderCommandOnAClosedPort() {
    setUpScene();
    startConnected();
    showFirmwareWindow();
    session().port().close();
    QCOMPARE(session().state().versionMajor, qint16(-1));
    QTest::mouseClick(proceedButton(), Qt::LeftButton);

    QCOMPARE(rig->reports, QStringList{QStringLiteral("No box is connected.")});
    QCOMPARE(logLines(), QStringList{QStringLiteral("Waiting for device .")});
    QVERIFY(okImage()->isHidden() && failImage()->isHidden());
    QVERIFY(!updatePart<QPlainTextEdit>("logView")->isHidden());
    QVERIFY(buttonsEnabled());
    QVERIFY(!rig->box->received().contains("*U"));
    QCOMPARE(rig->box->state(), BoxSimulator::State::Serial);
  }
};

QTEST_MAIN(TestFlashing)
#include "tst_flashing.moc"
