// The main window shell: start-up state, actions, placement, hints, the error report
// and the centred message dialog, on the real windows (offscreen).

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QProcess>
#include <QScrollArea>
#include <QtTest>
#include <csignal>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "errorreport.h"
#include "settingsstore.h"
#include "mainwindow.h"
#include "programundertest.h"
#include "installcheck.h"
#include "systemdesktopopener.h"
#include "dialogplacement.h"
#include "firmwarefiledialog.h"
#include "firmwareupdatedialog.h"
#include "remotewindow.h"
#include "updatewindow.h"
#include "mainwindowparts.h"
#include "firmwareoffer.h"
#include "testplatform.h"
#include "testsupport.h"

namespace {

// A settings file holding the language and the window's placement; sectionGap: an
// empty line between the sections, as the program leaves one when it adds [Form].
QByteArray configWithPlacement(const QRect &placement, bool sectionGap) {
  return QStringLiteral("[Application]\nLanguage=de\n%1[Form]\nLeft=%2\nTop=%3\nWidth=%4\nHeight=%5\nState=0\n")
      .arg(sectionGap ? QStringLiteral("\n") : QString())
      .arg(placement.x())
      .arg(placement.y())
      .arg(placement.width())
      .arg(placement.height())
      .toUtf8();
}

// A temporary folder of the case's own that the programs it starts take as theirs
// (TMPDIR); the old setting comes back at the end of the case.
class ProgramTemporaryFolder {
 public:
  ProgramTemporaryFolder() { qputenv("TMPDIR", QFile::encodeName(m_dir.path())); }
  ~ProgramTemporaryFolder() { qputenv("TMPDIR", m_old); }
  QString path() const { return m_dir.path(); }
  QString filePath(const QString &name) const { return m_dir.filePath(name); }

 private:
  QTemporaryDir m_dir;
  QByteArray m_old = qgetenv("TMPDIR");
};

}  // namespace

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
    // The other windows are built when first asked for, as children of the main window.
    QVERIFY(mainWindow());
    QVERIFY(!mainWindow()->findChild<FirmwareUpdateDialog *>() && !mainWindow()->findChild<FirmwareFileDialog *>() &&
            !mainWindow()->findChild<RemoteWindow *>() && !mainWindow()->findChild<UpdateWindow *>());
    // Each is built by its first use (the comparison's arguments may be taken in any order).
    UpdateWindow *update = &program().updateWindow();
    RemoteWindow *remote = remoteWindow();
    FirmwareUpdateDialog *firmware = &program().firmwareUpdateDialog();
    FirmwareFileDialog *files = &program().firmwareFileDialog();
    QCOMPARE(mainWindow()->findChild<UpdateWindow *>(), update);
    QCOMPARE(mainWindow()->findChild<RemoteWindow *>(), remote);
    QCOMPARE(mainWindow()->findChild<FirmwareUpdateDialog *>(), firmware);
    QCOMPARE(mainWindow()->findChild<FirmwareFileDialog *>(), files);
    QVERIFY(!remoteWindow()->isVisible() && !program().firmwareUpdateDialog().isVisible());
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    auto *pager = part<QTabWidget>("pages");
    QCOMPARE(pager->currentWidget()->objectName(), QStringLiteral("startPage"));
    // No maximise button: Qt would give a top-level window every button, and the window
    // manager would then offer to maximise it.
    QVERIFY(!(mainWindow()->windowHandle()->flags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(mainWindow()->windowHandle()->flags() & Qt::WindowMinimizeButtonHint);
    // The start page's background runs from white at its top to a pale blue at its bottom.
    const QImage page = pager->currentWidget()->grab().toImage();
    QCOMPARE(page.pixelColor(0, 0), QColor(Qt::white));
    const QColor bottom = page.pixelColor(0, page.height() - 1);
    QVERIFY2(qAbs(bottom.red() - 0xc9) <= 2 && qAbs(bottom.green() - 0xd6) <= 2 && qAbs(bottom.blue() - 0xe8) <= 2,
             qPrintable(bottom.name()));
    QVERIFY(!pager->isTabVisible(pager->indexOf(part<QWidget>("configurationPage"))));
    QVERIFY(!part<QAction>("firmwareUpdateAction")->isEnabled());
    QVERIFY(!part<QToolButton>("updateButton")->isVisible());
    QCOMPARE(part<QComboBox>("portList")->count(), 0);
    QVERIFY(mainWindow()->windowTitle().endsWith(QStringLiteral(" (9.8.7)")));
    QCOMPARE(program().firmwareOffer().firmwareFolder(),
             env->platform.documentsDir + QStringLiteral("/Zuvanto Configurator/FWUpdate"));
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
    if (!language.isEmpty()) env->writeConfig("[Application]\nLanguage=" + language + "\n");
    createProgramWindows(env->platform);
    part<QAction>("manualAction")->trigger();
    QCOMPARE(env->opener->opened.size(), 1);
    QCOMPARE(env->opener->opened[0], QUrl::fromLocalFile(QDir(env->platform.programDir).filePath(manual)));
    part<QAction>("websiteAction")->trigger();
    QCOMPARE(env->opener->opened.size(), 2);
    QCOMPARE(env->opener->opened[1].scheme(), QStringLiteral("http"));
    QCOMPARE(env->opener->opened[1].host(), env->platform.websiteHost);
  }

  // When nothing can open the manual or the web site, the user is told where they are.
  void manualOrWebsiteThatCannotBeOpenedIsTold_data() {
    QTest::addColumn<QString>("opener");  // "refuses": no opener at all; else xdg-open's exit code
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("manualThere");
    QTest::addColumn<QString>("told");
    const QString noViewer =
        QStringLiteral("The manual cannot be opened: no program for PDF files was found. It is the file %1.");
    const QString missing = QStringLiteral("The manual cannot be opened: the file %1 is missing.");
    const QString noBrowser =
        QStringLiteral("The web site cannot be opened: no web browser was found. Its address is %1.");
    QTest::newRow("no opener") << "refuses"
                               << "manualAction" << true << noViewer;
    QTest::newRow("no PDF viewer registered") << "3"
                                              << "manualAction" << true << noViewer;
    QTest::newRow("manual missing") << "2"
                                    << "manualAction" << false << missing;
    QTest::newRow("no browser") << "3"
                                << "websiteAction" << true << noBrowser;
  }
  void manualOrWebsiteThatCannotBeOpenedIsTold() {
    QFETCH(QString, opener);
    QFETCH(QString, action);
    QFETCH(bool, manualThere);
    QFETCH(QString, told);
    env->writeConfig("[Application]\nLanguage=en\n");
    const QString manual = env->path(QStringLiteral("program/Zuvanto_for_Easywave_en.pdf"));
    env->platform.programDir = QFileInfo(manual).absolutePath();
    if (manualThere) QVERIFY(writeFile(manual, "%PDF-1.4\n"));
    const QByteArray oldPath = qgetenv("PATH");
    auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
    if (opener == u"refuses") {
      env->opener->refuses = true;
    } else {
#ifdef Q_OS_WIN
      QSKIP("xdg-open is the Linux opener");
#endif
      // xdg-open's own exit codes: 2 the file does not exist, 3 no program for it.
      const QString bin = env->path(QStringLiteral("bin"));
      QVERIFY(writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\nexit " + opener.toLatin1() + "\n"));
      QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
      qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
      env->platform.desktop = makeSystemDesktopOpener();
    }
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    QString shown;
    bool answered = false;
    answerNextMessageBox([&](QMessageBox *box) {
      shown = box->text();
      box->accept();
      answered = true;
    });
    part<QAction>(action.toLatin1().constData())->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    const QString where = action == u"manualAction" ? QDir::toNativeSeparators(manual)
                                                    : QUrl::fromUserInput(env->platform.websiteHost).toDisplayString();
    QCOMPARE(shown, told.arg(where));
  }

  // Without a display the options that need no window still work, and the others say
  // why the program cannot start instead of aborting.
  void optionsWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outputStart");
    const QString needsDisplay = QStringLiteral("Zuvanto Configurator needs a display:");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Usage: ");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("Zuvanto Configurator ");
    QTest::newRow("--check-files") << QStringList{QStringLiteral("--check-files")} << 0 << QString();
    QTest::newRow("wrong option") << QStringList{QStringLiteral("--no-such-option")} << 1
                                  << QStringLiteral("Zuvanto Configurator: Unknown option 'no-such-option'.");
    QTest::newRow("plain start") << QStringList() << 1 << needsDisplay;
    QTest::newRow("--demo") << QStringList{QStringLiteral("--demo")} << 1 << needsDisplay;
  }
  void optionsWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outputStart);
#ifdef Q_OS_WIN
    QSKIP("Windows always has a display");
#endif
    if (!QFile::exists(programPath())) QSKIP("the program is not built beside the tests");
    const QString home = env->path(QStringLiteral("home"));
    QVERIFY(
        writeFile(home + QStringLiteral("/.config/Zuvanto Configurator/Config.ini"), "[Application]\nLanguage=en\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(programPath(), arguments);
    QVERIFY(run.waitForFinished(60000));
    const QByteArray errors = run.readAllStandardError();
    // What was asked for goes to the standard output, what went wrong to the error output.
    const QString output = QString::fromLocal8Bit(exitCode == 0 ? run.readAllStandardOutput() : errors);
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == exitCode, errors.constData());
    if (outputStart.isEmpty()) {  // the file check's list: one line for each file
      bool allFound = false;
      QCOMPARE(output, checkProgramFiles(QFileInfo(programPath()).absolutePath(), &allFound).join(u'\n') + u'\n');
    } else {
      QVERIFY2(output.startsWith(outputStart), qPrintable(output));
    }
  }

  // A demo that was killed leaves its temporary folder; the next start removes it, but
  // never the folder of a demo that still runs.
  void demoLeftoversRemovedAtNextStart_data() {
    QTest::addColumn<bool>("firstKilled");
    QTest::newRow("first demo killed") << true;
    QTest::newRow("first demo still running") << false;
  }
  void demoLeftoversRemovedAtNextStart() {
    QFETCH(bool, firstKilled);
#ifdef Q_OS_WIN
    QSKIP("the demo runs on Linux only");
#endif
    if (!QFile::exists(programPath())) QSKIP("the program is not built beside the tests");
    const ProgramTemporaryFolder temporary;
    const QStringList pattern{QStringLiteral("Zuvanto Configurator-*")};
    auto demoFolders = [&] { return QDir(temporary.path()).entryList(pattern, QDir::Dirs | QDir::Hidden); };
    const QStringList arguments{QStringLiteral("--demo"), QStringLiteral("--update-url"),
                                QStringLiteral("https://127.0.0.1:9/")};
    QProcess first, second;
    auto stop = qScopeGuard([&] {
      for (QProcess *run : {&first, &second}) {
        run->kill();
        run->waitForFinished(10000);
      }
    });
    startProgram(first, arguments, env->path(QStringLiteral("home1")));
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(demoFolders().size() == 1 || first.state() != QProcess::Running, 20000);
    const QStringList firstFolder = demoFolders();
    QCOMPARE(firstFolder.size(), 1);
    // Its lock is taken right after the folder is made.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(temporary.filePath(firstFolder[0] + QStringLiteral("/.in-use"))), 20000);
    if (firstKilled) {
      first.kill();
      QVERIFY(first.waitForFinished(10000));
    }
    startProgram(second, arguments, env->path(QStringLiteral("home2")));
    QVERIFY(second.waitForStarted(10000));
    // The second demo's folder is there once its settings file is (written after the set-up).
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(env->path(QStringLiteral("home2/.config/Zuvanto Configurator/Config.ini"))) ||
            second.state() != QProcess::Running,
        20000);
    QVERIFY2(second.state() == QProcess::Running, second.readAll().constData());
    const QStringList now = demoFolders();
    QCOMPARE(now.size(), firstKilled ? 1 : 2);
    QCOMPARE(now.contains(firstFolder[0]), !firstKilled);
  }

  // The standard buttons of the program's message boxes speak the user's language,
  // whether or not Qt's own catalogue is installed.
  void standardButtonsInTheUsersLanguage_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("de") << QByteArray("de") << QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")};
    QTest::newRow("en") << QByteArray("en") << QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
  }
  void standardButtonsInTheUsersLanguage() {
    QFETCH(QByteArray, language);
    QFETCH(QStringList, buttons);
    env->writeConfig("[Application]\nLanguage=" + language + "\n");
    createProgramWindows(env->platform);
    QStringList shown;
    answerNextMessageBox([&](QMessageBox *box) {
      for (QAbstractButton *button : box->buttons()) shown << button->text().remove(u'&');
      box->reject();
    });
    centredMessageBox(QStringLiteral("?"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    shown.sort();
    buttons.sort();
    QCOMPARE(shown, buttons);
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
    const QPoint inner = mainWindow()->geometry().topLeft();  // what is saved
    destroyProgramWindows();
    SettingsStore settings(env->platform.configFile);
    QCOMPARE(settings.readInteger(QStringLiteral("Form\\Left"), -1), inner.x());
    QCOMPARE(settings.readInteger(QStringLiteral("Form\\Top"), -1), inner.y());
  }

  // The placement saved is the one restored: ten starts, each moved nowhere, leave
  // the window where the user left it, frame and inner area alike.
  void tenStartsKeepThePlacement() {
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    mainWindow()->move(211, 97);
    QTRY_COMPARE(mainWindow()->pos(), QPoint(211, 97));
    const QRect frame = mainWindow()->frameGeometry();
    const QRect inner = mainWindow()->geometry();
    mainWindow()->close();
    destroyProgramWindows();
    for (int start = 1; start <= 10; ++start) {
      createProgramWindows(env->platform);
      mainWindow()->show();
      QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
      QCOMPARE(mainWindow()->frameGeometry(), frame);
      QCOMPARE(mainWindow()->geometry(), inner);
      mainWindow()->close();
      destroyProgramWindows();
    }
    QCOMPARE(env->readConfig(), configWithPlacement(inner, true));
  }

  // The end of the session (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C (SIGINT)
  // end the program normally, with its placement saved as at a close.
  void placementSavedWhenSignalled_data() {
    QTest::addColumn<int>("signal");
#ifdef Q_OS_WIN
    QTest::newRow("none") << 0;
#else
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
  }
  void placementSavedWhenSignalled() {
#ifdef Q_OS_WIN
    QSKIP("Windows ends a session with window messages, not signals");
#else
    QFETCH(int, signal);
    if (!QFile::exists(programPath())) QSKIP("the program is not built beside the tests");
    const QString home = env->path(QStringLiteral("home"));
    const QString config = home + QStringLiteral("/.config/Zuvanto Configurator/Config.ini");
    // Leading zeros read as the same number; only a save writes the numbers without them.
    QVERIFY(
        writeFile(config, "[Application]\nLanguage=\n\n[Form]\nLeft=040\nTop=030\nWidth=640\nHeight=500\nState=0\n"));
    QProcess run;
    startProgram(run, {QStringLiteral("--update-url"), QStringLiteral("https://127.0.0.1:9/")}, home);
    auto stop = qScopeGuard([&run] {
      run.kill();
      run.waitForFinished(10000);
    });
    QVERIFY(run.waitForStarted(10000));
    // The empty language is written back as "de" just before the main window is made.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(config).contains("Language=de") || run.state() != QProcess::Running, 20000);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
    ::kill(pid_t(run.processId()), signal);
    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(config),
             QByteArray("[Application]\nLanguage=de\n\n[Form]\nLeft=40\nTop=30\nWidth=640\nHeight=500\nState=0\n"));
#endif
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
    env->writeConfig(configWithPlacement(saved, false));
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    // The saved placement is the inner area; without one the frame starts top left.
    if (restored) {
      QCOMPARE(mainWindow()->geometry(), saved);
    } else {
      QCOMPARE(mainWindow()->pos(), mainWindow()->screen()->availableGeometry().topLeft());
      QCOMPARE(mainWindow()->size(), QSize(606, 556));
    }
    const QRect expected = mainWindow()->geometry();
    mainWindow()->close();
    QCOMPARE(env->readConfig(), configWithPlacement(expected, false));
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
  // in the window's language; the file itself is left as it was. A full disk is a small
  // tmpfs of its own, which only root can mount.
  void settingsThatCannotBeSavedAreToldInTheWindow_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("germanReason");
    QTest::addColumn<QString>("englishReason");
    QTest::newRow("not text") << "not text" << QStringLiteral("%1 ist keine Textdatei.")
                              << QStringLiteral("%1 is not a text file.");
    QTest::newRow("folder") << "folder" << QStringLiteral("%1 ist keine gewöhnliche Datei.")
                            << QStringLiteral("%1 is not a regular file.");
    QTest::newRow("disk full") << "disk full"
                               << QStringLiteral("%1 kann nicht geschrieben werden (der Datenträger ist voll).")
                               << QStringLiteral("%1 cannot be written (the disk is full).");
  }
  void settingsThatCannotBeSavedAreToldInTheWindow() {
    QFETCH(QString, fault);
    QFETCH(QString, germanReason);
    QFETCH(QString, englishReason);
    QByteArray kept("[Application]\nLanguage=en\n\x01\x02\x8f\n");
    std::function<void()> unmount;
    auto cleanUp = qScopeGuard([&] {
      if (unmount) unmount();
    });
    if (fault == u"folder") {
      QVERIFY(QDir().mkpath(env->platform.configFile));
    } else if (fault == u"not text") {
      env->writeConfig(kept);
    } else {
#ifdef Q_OS_WIN
      QSKIP("a small file system of its own needs a tmpfs mount");
#else
      if (::geteuid() != 0) QSKIP("mounting the small tmpfs needs root");
      const QString mountPoint = env->path(QStringLiteral("small"));
      QVERIFY(QDir().mkpath(mountPoint));
      if (QProcess::execute(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                             QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint}) != 0)
        QSKIP("this root may not mount a tmpfs (no CAP_SYS_ADMIN in this container)");
      unmount = [mountPoint] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); };
      env->platform.configFile = mountPoint + QStringLiteral("/Zuvanto Configurator/Config.ini");
      // No language yet: the start writes German, the first language, which the full disk refuses.
      kept = "[Application]\n; mine\n";
      env->writeConfig(kept);
      QProcess fill;  // dd ends with an error when the disk is full, as it should here
      fill.setStandardErrorFile(QProcess::nullDevice());
      fill.start(QStringLiteral("dd"),
                 {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + mountPoint + QStringLiteral("/fill"),
                  QStringLiteral("bs=4k")});
      QVERIFY(fill.waitForFinished(30000));
#endif
    }
    const QString file = env->platform.configFile;
    // Standard error says it once, in one language: the user's, as the reason is.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Die Einstellungen werden nicht gespeichert: ") +
                                                  germanReason.arg(file)));
    createProgramWindows(env->platform);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    auto notices = [] { return mainWindow()->findChildren<QLabel *>(QStringLiteral("SettingsNotice")); };
    QCOMPARE(notices().size(), 1);
    QVERIFY(notices()[0]->isVisible());
    QCOMPARE(notices()[0]->text(), QStringLiteral("Die Einstellungen können nicht gespeichert werden: %1 Ihre Auswahl "
                                                  "gilt nur bis zum Ende des Programms.")
                                       .arg(germanReason.arg(file)));
    // The strip lies below the pages and covers nothing of them: the window grew by its
    // height, and the whole designed content stays in view.
    const auto *content = mainWindow()->findChild<QWidget *>(QStringLiteral("content"));
    const auto *scroll = mainWindow()->findChild<QScrollArea *>(QStringLiteral("contentScrollArea"));
    QVERIFY(content && scroll);
    const QRect noticeRect(notices()[0]->mapTo(mainWindow(), QPoint(0, 0)), notices()[0]->size());
    const QRect pagesRect(part<QWidget>("pages")->mapTo(mainWindow(), QPoint(0, 0)), part<QWidget>("pages")->size());
    QVERIFY2(!noticeRect.intersects(pagesRect), qPrintable(QStringLiteral("notice %1,%2 %3x%4")
                                                               .arg(noticeRect.x())
                                                               .arg(noticeRect.y())
                                                               .arg(noticeRect.width())
                                                               .arg(noticeRect.height())));
    QCOMPARE(scroll->viewport()->size(), content->size());
    QCOMPARE(mainWindow()->height(), content->height() + noticeRect.height());
    QCOMPARE(noticeRect.height(), notices()[0]->heightForWidth(content->width()));
    part<QAction>("englishAction")->trigger();
    QCOMPARE(notices().size(), 1);
    QCOMPARE(notices()[0]->text(),
             QStringLiteral("Settings cannot be saved: %1 Your choices apply only until the program ends.")
                 .arg(englishReason.arg(file)));
    mainWindow()->close();
    if (fault == u"folder")
      QVERIFY(QFileInfo(file).isDir());
    else
      QCOMPARE(env->readConfig(), kept);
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
    if (!QFile::exists(programPath())) QSKIP("the program is not built beside the tests");
    const ProgramTemporaryFolder temporary;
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
    QCOMPARE(env->opener->opened.size(), 1);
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
    const int result =
        centredMessageBox(QStringLiteral("Update?"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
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
    const int result =
        centredMessageBox(QStringLiteral("Update?"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(result, int(QMessageBox::Yes));
    QVERIFY2(qAbs(dialogCentre.x() - screen.center().x()) <= 1 && qAbs(dialogCentre.y() - screen.center().y()) <= 1,
             qPrintable(QStringLiteral("dialog centre %1,%2").arg(dialogCentre.x()).arg(dialogCentre.y())));
  }

  void startupCheckDueOnceAfterTwoSeconds() {
    QElapsedTimer sinceStart;
    sinceStart.start();
    createProgramWindows(env->platform);
    // The check itself is not part of this case.
    QObject::disconnect(mainWindow(), &MainWindow::startupCheckDue, nullptr, nullptr);
    QSignalSpy due(mainWindow(), &MainWindow::startupCheckDue);
    QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 20000);
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(sinceStart.elapsed() >= 1900, qPrintable(QString::number(sinceStart.elapsed())));
    // Another interval passes without a second one.
    QTest::qWait(2500);
    QCOMPARE(due.count(), 1);
  }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
