// The main window shell: start-up state, actions, placement, hints, the error report
// and the centred message dialog, on the real windows (offscreen).

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QProcess>
#include <QtTest>

#include "app/errorreport.h"
#include "app/settingsstore.h"
#include "ui/mainwindow.h"
#include "tests/support/programundertest.h"
#include "ui/firmwarefiledialog.h"
#include "ui/firmwareupdatedialog.h"
#include "ui/remotewindow.h"
#include "ui/updatewindow.h"
#include "tests/support/mainwindowparts.h"
#include "tests/support/testplatform.h"
#include "tests/support/testsupport.h"

class TestMainWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<TestPlatform> env;

 private slots:
  void init() { env = std::make_unique<TestPlatform>(); }
  void cleanup() {
    destroyProgramWindows();
    env.reset();
  }

  void startsWithoutBoxOnStartPage() {
    createProgramWindows(env->platform);
    QVERIFY(mainWindow() && mainWindow()->findChild<FirmwareUpdateDialog *>() && remoteWindow() &&
            mainWindow()->findChild<FirmwareFileDialog *>() && mainWindow()->findChild<UpdateWindow *>());
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    auto *pager = part<QTabWidget>("pages");
    QCOMPARE(pager->currentWidget()->objectName(), QStringLiteral("startPage"));
    QVERIFY(!pager->isTabVisible(pager->indexOf(part<QWidget>("configurationPage"))));
    QVERIFY(!part<QAction>("firmwareUpdateAction")->isEnabled());
    QVERIFY(!part<QToolButton>("updateButton")->isVisible());
    QCOMPARE(part<QComboBox>("portList")->count(), 0);
    QVERIFY(mainWindow()->windowTitle().endsWith(QStringLiteral(" (9.8.7)")));
    QCOMPARE(mainWindow()->personalDataPath(), env->platform.documentsDir + QStringLiteral("/Zuvanto Configurator/"));
  }

  void firstStartWritesLanguage() {
    createProgramWindows(env->platform);
    QCOMPARE(SettingsStore(env->platform.configFile).readString(QStringLiteral("Language")), QStringLiteral("de"));
    QCOMPARE(env->readConfig(), QByteArray("[Application]\nLanguage=de\n"));
  }

  void manualAndWebsiteOpenThroughDesktop_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("manual");
    QTest::newRow("no setting") << QByteArray() << QStringLiteral("Zuvanto_for_Easywave_de.pdf");
    QTest::newRow("de") << QByteArray("de") << QStringLiteral("Zuvanto_for_Easywave_de.pdf");
    QTest::newRow("EN") << QByteArray("EN") << QStringLiteral("Zuvanto_for_Easywave_en.pdf");
    QTest::newRow("fr") << QByteArray("fr") << QStringLiteral("Zuvanto_for_Easywave_en.pdf");
  }
  void manualAndWebsiteOpenThroughDesktop() {
    QFETCH(QByteArray, language);
    QFETCH(QString, manual);
    if (!language.isEmpty())
      env->writeConfig("[Application]\nLanguage=" + language + "\n");
    createProgramWindows(env->platform);
    part<QAction>("manualAction")->trigger();
    QCOMPARE(env->opened.size(), 1);
    QCOMPARE(env->opened[0], QUrl::fromLocalFile(QDir(env->platform.programDir).filePath(manual)));
    part<QAction>("websiteAction")->trigger();
    QCOMPARE(env->opened.size(), 2);
    QCOMPARE(env->opened[1].scheme(), QStringLiteral("http"));
    QCOMPARE(env->opened[1].host(), env->platform.websiteHost);
  }

  void placementRestoredAfterRestart() {
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    mainWindow()->move(123, 77);
    mainWindow()->resize(640, 580);
    QTRY_COMPARE(mainWindow()->pos(), QPoint(123, 77));
    mainWindow()->close();
    destroyProgramWindows();

    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    QCOMPARE(mainWindow()->pos(), QPoint(123, 77));
    QCOMPARE(mainWindow()->size(), QSize(640, 580));
  }

  void placementSavedWhenProgramEndsWithoutClose() {
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    mainWindow()->move(31, 41);
    QTRY_COMPARE(mainWindow()->pos(), QPoint(31, 41));
    destroyProgramWindows();
    SettingsStore settings(env->platform.configFile);
    QCOMPARE(settings.readInteger(QStringLiteral("Form\\Left"), -1), 31);
    QCOMPARE(settings.readInteger(QStringLiteral("Form\\Top"), -1), 41);
  }

  void topLeftWithoutSavedPlacement() {
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    QCOMPARE(mainWindow()->pos(), mainWindow()->screen()->availableGeometry().topLeft());
    QCOMPARE(mainWindow()->size(), QSize(606, 556));
  }

  // A placement that would put the window out of reach, or of a size the program
  // never makes, is not restored (the window starts top-left at its design size) and
  // is not saved back.
  void unusablePlacementNotRestored_data() {
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("restored");
    QTest::newRow("right of every screen") << QRect(5000, 100, 606, 556) << false;
    QTest::newRow("below every screen") << QRect(100, 3000, 606, 556) << false;
    QTest::newRow("title bar above the screen") << QRect(100, -200, 606, 556) << false;
    QTest::newRow("only a sliver on the screen") << QRect(-560, 100, 606, 556) << false;
    QTest::newRow("absurdly narrow and tall") << QRect(0, 0, 20, 99999) << false;
    QTest::newRow("absurdly large") << QRect(0, 0, 100000, 100000) << false;
    QTest::newRow("negative size") << QRect(10, 10, -606, -556) << false;
    QTest::newRow("partly off the right edge") << QRect(500, 40, 606, 556) << true;
    QTest::newRow("on the screen") << QRect(40, 30, 640, 500) << true;
  }
  void unusablePlacementNotRestored() {
    QFETCH(QRect, saved);
    QFETCH(bool, restored);
    env->writeConfig(QStringLiteral("[Application]\nLanguage=de\n[Form]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=%4\nState=0\n")
                         .arg(saved.x())
                         .arg(saved.y())
                         .arg(saved.width())
                         .arg(saved.height())
                         .toUtf8());
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    const QRect expected = restored ? saved : QRect(mainWindow()->screen()->availableGeometry().topLeft(), QSize(606, 556));
    QCOMPARE(QRect(mainWindow()->pos(), mainWindow()->size()), expected);
    mainWindow()->close();
    QCOMPARE(env->readConfig(),
             QStringLiteral("[Application]\nLanguage=de\n[Form]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=%4\nState=0\n")
                 .arg(expected.x())
                 .arg(expected.y())
                 .arg(expected.width())
                 .arg(expected.height())
                 .toUtf8());
  }

  void leftoverOfInterruptedSaveRemovedAtStart() {
    const QByteArray config("[Application]\nLanguage=de\n");
    env->writeConfig(config);
    const QString leftover = env->platform.configFile + QStringLiteral(".kWqZtR");
    QVERIFY(writeFile(leftover, "[Application]\nLang"));
    createProgramWindows(env->platform);
    QVERIFY(!QFile::exists(leftover));
    QCOMPARE(env->readConfig(), config);
  }

  // A settings file that cannot be saved is told once, in the window, with the reason,
  // in the window's language; the file itself is left as it was.
  void settingsThatCannotBeSavedAreToldInTheWindow_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("germanReason");
    QTest::addColumn<QString>("englishReason");
    QTest::newRow("not text") << false << QStringLiteral("%1 ist keine Textdatei.")
                              << QStringLiteral("%1 is not a text file.");
    QTest::newRow("folder") << true << QStringLiteral("%1 ist keine gewöhnliche Datei.")
                            << QStringLiteral("%1 is not a regular file.");
  }
  void settingsThatCannotBeSavedAreToldInTheWindow() {
    QFETCH(bool, folder);
    QFETCH(QString, germanReason);
    QFETCH(QString, englishReason);
    const QByteArray damaged("[Application]\nLanguage=en\n\x01\x02\x8f\n");
    if (folder)
      QVERIFY(QDir().mkpath(env->platform.configFile));
    else
      env->writeConfig(damaged);
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    const QString file = env->platform.configFile;
    auto notices = [] { return mainWindow()->findChildren<QLabel *>(QStringLiteral("SettingsNotice")); };
    QCOMPARE(notices().size(), 1);
    QVERIFY(notices()[0]->isVisible());
    QCOMPARE(notices()[0]->text(), QStringLiteral("Die Einstellungen können nicht gespeichert werden: %1 Ihre Auswahl "
                                                  "gilt nur bis zum Ende des Programms.")
                                       .arg(germanReason.arg(file)));
    part<QAction>("englishAction")->trigger();
    QCOMPARE(notices().size(), 1);
    QCOMPARE(notices()[0]->text(),
             QStringLiteral("Settings cannot be saved: %1 Your choices apply only until the program ends.")
                 .arg(englishReason.arg(file)));
    mainWindow()->close();
    if (folder)
      QVERIFY(QFileInfo(file).isDir());
    else
      QCOMPARE(env->readConfig(), damaged);
  }

  // An ordinary start leaves no folder in the temporary folder, not even when it is
  // killed; only the demo makes one.
  void temporaryFolderOnlyForTheDemo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("demoFolders");
    QTest::newRow("plain start") << QStringList() << 0;
    QTest::newRow("demo") << QStringList{QStringLiteral("--demo")} << 1;
  }
  void temporaryFolderOnlyForTheDemo() {
    QFETCH(QStringList, arguments);
    QFETCH(int, demoFolders);
#ifdef Q_OS_WIN
    QSKIP("the demo runs on Linux only, and on Windows the settings go to the roaming folder, not under HOME");
#endif
    if (!QFile::exists(programPath()))
      QSKIP("the program is not built beside the tests");
    QTemporaryDir temporary;
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemporary); });
    const QString home = env->path(QStringLiteral("home"));
    QProcess run;
    // The update check goes to a closed local port instead of the maker's server.
    startProgram(run, arguments + QStringList{QStringLiteral("--update-url"), QStringLiteral("https://127.0.0.1:9/")},
                 home);
    auto stop = qScopeGuard([&run] {
      run.kill();
      run.waitForFinished(10000);
    });
    QVERIFY(run.waitForStarted(10000));
    // The settings file is written while the main window is made, after the demo's set-up.
    const QString config = home + QStringLiteral("/.config/Zuvanto Configurator/Config.ini");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(config) || run.state() != QProcess::Running, 20000);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
    const QStringList pattern{QStringLiteral("Zuvanto Configurator-*")};
    QCOMPARE(QDir(temporary.path()).entryList(pattern, QDir::Dirs | QDir::Hidden).size(), demoFolders);
    run.kill();
    QVERIFY(run.waitForFinished(10000));
    if (demoFolders == 0)
      QCOMPARE(QDir(temporary.path()).entryList(pattern, QDir::AllEntries | QDir::Hidden), QStringList());
  }

  // "@" in a hint becomes a line break on the tool tip a real control shows.
  void hintLineBreaksOnControlToolTip() {
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    auto *control = part<QToolButton>("remoteButton");
    QVERIFY(control->isVisible());
    control->setToolTip(QStringLiteral("Remote control@for EasyWave"));
    const QPoint at = control->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, control->mapToGlobal(at));
    QApplication::sendEvent(control, &event);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Remote control\nfor EasyWave"));
    QToolTip::hideText();
  }

  void hints_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two words") << QStringLiteral("one@two") << QStringLiteral("one\ntwo");
    QTest::newRow("none") << QStringLiteral("plain") << QStringLiteral("plain");
    QTest::newRow("several") << QStringLiteral("@a@@b@") << QStringLiteral("\na\n\nb\n");
  }
  void hints() {
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    QCOMPARE(hintWithLineBreaks(hint), shown);
  }

  void errorReportFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Port failed") << QStringLiteral("Port failed.");
    QTest::newRow("full stop") << QStringLiteral("Port failed.") << QStringLiteral("Port failed.");
    QTest::newRow("exclamation (below .)") << QStringLiteral("Stop!") << QStringLiteral("Stop!");
    QTest::newRow("space (below .)") << QStringLiteral("trailing ") << QStringLiteral("trailing ");
    QTest::newRow("hyphen (below .)") << QStringLiteral("a-") << QStringLiteral("a-");
    QTest::newRow("slash (above .)") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::newRow("question mark") << QStringLiteral("why?") << QStringLiteral("why?.");
  }
  void errorReportFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorReportText(message), shown);
  }

  void throwingHandlerShowsReportAndProgramGoesOn() {
    createProgramWindows(env->platform);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answerNextMessageBox([&](QMessageBox *box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->accept();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, guarded([] { throw ZvError(QStringLiteral("Write error on port")); }));
    timer.start(0);
    QTRY_COMPARE(text, QStringLiteral("Write error on port."));
    QCOMPARE(title, QStringLiteral("Zuvanto Configurator"));
    QCOMPARE(icon, QMessageBox::Critical);
    // The program carries on: the window still answers.
    part<QAction>("manualAction")->trigger();
    QCOMPARE(env->opened.size(), 1);
  }

  void centringRule_data() {
    QTest::addColumn<QRect>("active");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("even") << QRect(100, 50, 600, 400) << QSize(200, 100) << QPoint(300, 200);
    QTest::newRow("odd halves round toward zero") << QRect(0, 0, 101, 51) << QSize(31, 11) << QPoint(35, 20);
    QTest::newRow("dialog larger than window") << QRect(10, 10, 100, 100) << QSize(301, 201) << QPoint(-90, -40);
  }
  void centringRule() {
    QFETCH(QRect, active);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, expected);
    QCOMPARE(centredDialogPosition(active, dialog), expected);
  }

  void messageDialogCentredOverActiveWindow() {
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    mainWindow()->move(200, 100);
    QApplication::setActiveWindow(mainWindow());
    QTRY_VERIFY(QApplication::activeWindow() == mainWindow());
    QPoint dialogCentre, windowCentre;
    answerNextMessageBox([&](QMessageBox *box) {
      dialogCentre = box->frameGeometry().center();
      windowCentre = mainWindow()->frameGeometry().center();
      box->button(QMessageBox::No)->click();
    });
    const int result = centredMessageBox(QStringLiteral("Update?"), QMessageBox::Question,
                                          QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(result, int(QMessageBox::No));
    QVERIFY(qAbs(dialogCentre.x() - windowCentre.x()) <= 1);
    QVERIFY(qAbs(dialogCentre.y() - windowCentre.y()) <= 1);
  }

  void messageDialogCentredOnScreenWithoutActiveWindow() {
    createProgramWindows(env->platform);  // created, not shown: no window is active
    QVERIFY(!QApplication::activeWindow());
    QPoint dialogCentre;
    QRect screen;
    answerNextMessageBox([&](QMessageBox *box) {
      dialogCentre = box->frameGeometry().center();
      screen = box->screen()->availableGeometry();
      box->button(QMessageBox::Yes)->click();
    });
    const int result = centredMessageBox(QStringLiteral("Update?"), QMessageBox::Question,
                                          QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(result, int(QMessageBox::Yes));
    QVERIFY2(qAbs(dialogCentre.x() - screen.center().x()) <= 1 && qAbs(dialogCentre.y() - screen.center().y()) <= 1,
             qPrintable(QStringLiteral("dialog centre %1,%2").arg(dialogCentre.x()).arg(dialogCentre.y())));
  }

  void startupTimerFiresOnce() {
    createProgramWindows(env->platform);
    QVERIFY(mainWindow()->startupTimer->isActive());
    QCOMPARE(mainWindow()->startupTimer->interval(), 2000);
    mainWindow()->onStartupTimer();
    QVERIFY(!mainWindow()->startupTimer->isActive());
  }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
