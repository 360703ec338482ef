// The web update window on the real program windows (offscreen): checks against a real
// HTTPS release server on 127.0.0.1 (scripts/release-server with the test certificate
// and the test release key), real temporary files and a real installer script that
// leaves a mark when it runs.
//
// A check runs inside the handler that starts it (its waits process events), so the
// test plans its answers before it clicks: dialogs are answered by a recorder, other
// actions by a timer that waits for a condition.

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "errorreport.h"
#include "mainwindow.h"
#include "programundertest.h"
#include "releaseserver.h"
#include "testplatform.h"
#include "testsupport.h"
#include "updatewindow.h"
#include "installer.h"

namespace {

constexpr int kHangBoundMs = 120000;  // only so that a hang fails instead of blocking
template <class T>
T *part(QWidget *window, const char *name) {
  T *c = window->findChild<T *>(QString::fromLatin1(name));
  if (!c) qFatal("component %s missing", name);
  return c;
}

// Records every message box the program shows, in order, and answers each with the
// next planned button (OK, or No for a question, when nothing is planned), so an
// unexpected box is recorded instead of blocking the test.
class Dialogs : public QObject {
 public:
  struct Shown {
    QString text;
    QMessageBox::Icon icon;
  };
  QList<Shown> shown;
  QList<QMessageBox::StandardButton> answers;
  std::function<void(const Shown &)> onShown;

  Dialogs() {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
  }
  QStringList texts() const {
    QStringList t;
    for (const Shown &s : shown) t << s.text;
    return t;
  }

 private:
  void poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    shown.append({box->text(), box->icon()});
    if (onShown) onShown(shown.last());
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (!answers.isEmpty())
      answer = answers.takeFirst();
    else if (box->button(QMessageBox::No))
      answer = QMessageBox::No;
    QAbstractButton *button = box->button(answer);
    if (!button) {
      qWarning("planned answer not offered by \"%s\"", qPrintable(box->text()));
      button = box->buttons().value(0);
    }
    button->click();
  }
  QTimer m_timer;
};

// The requests the server logged for anything but the version file.
QStringList otherRequests(const QByteArray &log) {
  QStringList other;
  for (const QByteArray &line : log.split('\n'))
    if (line.contains("\"GET ") && !line.contains("\"GET /Zuvanto.ver ")) other << QString::fromUtf8(line);
  return other;
}

// Runs action once, as soon as condition holds (polled while the check waits).
class When : public QObject {
 public:
  When(std::function<bool()> condition, std::function<void()> action)
      : m_condition(std::move(condition)), m_action(std::move(action)) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      if (!m_condition()) return;
      m_timer.stop();
      done = true;
      m_action();
    });
    m_timer.start();
  }
  bool done = false;

 private:
  std::function<bool()> m_condition;
  std::function<void()> m_action;
  QTimer m_timer;
};

}  // namespace

class TestWebUpdateWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<TestPlatform> env;
  std::unique_ptr<ReleaseServer> server;
  QStringList events;  // dialogs and installer starts, in the order they happened
  QString marker;      // written by the installer script when it runs
  QByteArray installer;
  bool installerStarts = true;  // false: the system cannot start it
  ErrorPresenter previousPresenter;

  QString servedDir() const { return env->path(QStringLiteral("served")); }
  QString programDir() const { return env->path(QStringLiteral("program")); }
  QString tempDir() const { return env->path(QStringLiteral("tmp")); }
  QStringList tempFiles() const { return QDir(tempDir()).entryList(QDir::Files | QDir::Hidden); }

  // The served installer: a script that leaves a mark, then padding so the transfer
  // takes several pieces.
  void serveInstaller(qsizetype padding) {
    installer = "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\nexit 0\n" + randomBytes(padding, 11);
    QVERIFY(writeFile(QDir(servedDir()).filePath(kInstaller), installer));
  }

  // The folder's own Zuvanto.ver, which the server signs again as it is (the keys
  // FileStamp and Version as given; a null stamp leaves the key out).
  void serveVersionFile(const QString &stamp, const QString &version, const QString &filename = kInstaller) {
    QByteArray text = "[info]\n";
    if (!stamp.isNull()) text += "FileStamp=" + stamp.toUtf8() + "\n";
    text += "Filename=" + filename.toUtf8() + "\nVersion=" + version.toUtf8() + "\n";
    text += "Size=" + QByteArray::number(installer.size()) + "\n";
    text += "SHA256=" + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() + "\n";
    QVERIFY(writeFile(QDir(servedDir()).filePath(QStringLiteral("Zuvanto.ver")), text));
  }

  void startServer(const QStringList &options) {
    server = std::make_unique<ReleaseServer>();
    QVERIFY2(server->start(servedDir(), options), qPrintable(server->error()));
    env->platform.updateBaseUrl = server->baseUrl();
  }

  // Creates the program's windows on the test platform and shows the main window.
  // The automatic check at start-up is left out unless the test is about it.
  void createWindows(bool keepStartupTimer = false) {
    env->platform.startInstaller = [this](const QString &path) {
      events << QStringLiteral("start ") + QFileInfo(path).fileName();
      return installerStarts && startInstallerProgram(path);
    };
    // The program's temporary files go to a folder of this test's own.
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
    createProgramWindows(env->platform);
    if (!keepStartupTimer) QObject::disconnect(mainWindow(), &MainWindow::startupCheckDue, nullptr, nullptr);
    mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
  }

  UpdateWindow *window() const { return &program().updateWindow(); }
  UpdateCheck *check() const { return &program().updateCheck(); }
  QString label1() const { return part<QLabel>(window(), "statusLabel")->text(); }
  QPushButton *startbutton() const { return part<QPushButton>(window(), "startButton"); }

  void openWindowAndStart() {
    part<QAction>(mainWindow(), "updateWindowAction")->trigger();
    QVERIFY(window()->isVisible());
    QVERIFY(startbutton()->isVisible() && startbutton()->isEnabled());
    QTest::mouseClick(startbutton(), Qt::LeftButton);
  }

  std::unique_ptr<Dialogs> recordDialogs() {
    auto d = std::make_unique<Dialogs>();
    d->onShown = [this](const Dialogs::Shown &s) { events << s.text; };
    return d;
  }

  QStringList installerFilesLeft() const {
    QStringList left;
    for (const QString &name : tempFiles())
      if (!name.startsWith(QLatin1String("Zuvanto.ver"))) left << name;
    return left;
  }

 private slots:
  void init() {
    qunsetenv("TMPDIR");
    env = std::make_unique<TestPlatform>();
    QVERIFY(env->root.isValid());
    QVERIFY(QDir().mkpath(servedDir()));
    QVERIFY(QDir().mkpath(programDir()));
    QVERIFY(QDir().mkpath(tempDir()));
    // A program folder of its own: the local version file lies there, and without
    // catalogues every text is its English source text.
    env->platform.programDir = programDir();
    env->platform.updatePublicKey = testReleasePublicKey();
    env->platform.extraCaCertificatesPem = testCaPem();
    // The server runs on 127.0.0.1: a machine without a network still has it.
    env->platform.networkDisconnected = [] { return false; };
    events.clear();
    installerStarts = true;
    previousPresenter =
        setErrorPresenter([this](const QString &report) { events << QStringLiteral("report ") + report; });
    marker = env->path(QStringLiteral("installer-ran"));
    serveInstaller(256 * 1024);
  }

  void cleanup() {
    destroyProgramWindows();
    server.reset();
    env.reset();
    qunsetenv("TMPDIR");
    setErrorPresenter(previousPresenter);
  }

  // The window's texts when shown, startButton only while opened from the main
  // window, hidden again however the window is closed.
  void showAndClose() {
    env->platform.updateBaseUrl.clear();
    createWindows();
    QCOMPARE(window()->windowTitle(), QStringLiteral("Web-Update"));
    QVERIFY(!window()->isVisible());
    QVERIFY(startbutton()->isHidden());
    QCOMPARE(startbutton()->text(), QStringLiteral("Start"));
    auto *close = part<QPushButton>(window(), "closeButton");
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QCOMPARE(close->toolTip(), QStringLiteral("Close window"));
    part<QLabel>(window(), "statusLabel")->setText(QStringLiteral("left over"));
    part<QProgressBar>(window(), "progressBar")->setValue(40);

    part<QAction>(mainWindow(), "updateWindowAction")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QCOMPARE(label1(), QString());
    QCOMPARE(part<QLabel>(window(), "statusCaptionLabel")->text(), QStringLiteral("Web-Updater"));
    QCOMPARE(part<QProgressBar>(window(), "progressBar")->value(), 0);
    QVERIFY(startbutton()->isVisible() && startbutton()->isEnabled());
    // Centred over the main window on its first showing.
    QVERIFY((window()->frameGeometry().center() - mainWindow()->frameGeometry().center()).manhattanLength() <= 2);

    QTest::keyClick(window(), Qt::Key_Escape);
    QVERIFY(!window()->isVisible());
    QVERIFY(startbutton()->isHidden());

    part<QAction>(mainWindow(), "updateWindowAction")->trigger();
    QVERIFY(startbutton()->isVisible());
    window()->close();  // as the title bar's close box does
    QVERIFY(!window()->isVisible());
    QVERIFY(startbutton()->isHidden());

    part<QAction>(mainWindow(), "updateWindowAction")->trigger();
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!window()->isVisible());
    QVERIFY(startbutton()->isHidden());

    // Return presses startButton, the window's default button. Without an update
    // address the check finds no server.
    part<QAction>(mainWindow(), "updateWindowAction")->trigger();
    auto shown = recordDialogs();
    QTest::keyClick(close, Qt::Key_Return);
    QCOMPARE(shown->texts(), QStringList{kServerError});
    QCOMPARE(label1(), QStringLiteral("Searching for information"));
  }

  // The time-stamp rules against the signed version file of the server and the
  // version file beside the program. A question is answered No.
  void stampRules_data() {
    QTest::addColumn<QString>("serverStamp");  // null: no FileStamp key
    QTest::addColumn<QString>("serverVersion");
    QTest::addColumn<QByteArray>("localFile");  // null: no local version file
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("dialogs");

    const QByteArray none;
    QTest::newRow("one minute later, no local file") << QStringLiteral("201601010102") << QStringLiteral("1.1") << none
                                                     << QStringLiteral("Update available") << QStringList{kQuestion};
    QTest::newRow("equal to the stamp of a missing local file")
        << QStringLiteral("201601010101") << QStringLiteral("1.1") << none << kNotNeeded << QStringList{};
    QTest::newRow("empty local stamp") << QStringLiteral("201601010101") << QStringLiteral("1.1")
                                       << QByteArray("[info]\nFileStamp=\n") << QStringLiteral("Update available")
                                       << QStringList{kQuestion};
    QTest::newRow("four-digit local stamp")
        << QStringLiteral("201601010101") << QStringLiteral("1.1") << QByteArray("[info]\nFileStamp=2016\n")
        << QStringLiteral("Update available") << QStringList{kQuestion};
    QTest::newRow("local file without FileStamp")
        << QStringLiteral("201601010101") << QStringLiteral("1.1") << QByteArray("[other]\nFileStamp=209901010101\n")
        << QStringLiteral("Update available") << QStringList{kQuestion};
    QTest::newRow("local stamp later") << QStringLiteral("201901010000") << QStringLiteral("1.1")
                                       << QByteArray("[info]\nFileStamp=202001010000\n") << kNotNeeded << QStringList{};
    QTest::newRow("different Version, equal stamps")
        << QStringLiteral("201712241830") << QStringLiteral("2.0.0")
        << QByteArray("[info]\nFileStamp=201712241830\nVersion=1.0.0\n") << kNotNeeded << QStringList{};
    QTest::newRow("digits beyond the twelfth ignored")
        << QStringLiteral("20160101010299") << QStringLiteral("1.1") << none << QStringLiteral("Update available")
        << QStringList{kQuestion};
    QTest::newRow("four-digit server stamp")
        << QStringLiteral("2016") << QStringLiteral("1.1") << none << QStringLiteral("Searching for information")
        << QStringList{kServerError};
    QTest::newRow("server month 13") << QStringLiteral("201613010101") << QStringLiteral("1.1") << none
                                     << QStringLiteral("Searching for information") << QStringList{kServerError};
    QTest::newRow("dashes in server stamp")
        << QStringLiteral("2016-01-01-0101") << QStringLiteral("1.1") << none << kNoInformation << QStringList{};
    QTest::newRow("blank in server stamp")
        << QStringLiteral("201601 010102") << QStringLiteral("1.1") << none << kNoInformation << QStringList{};
    QTest::newRow("empty server stamp") << QStringLiteral("") << QStringLiteral("1.1") << none << kNoInformation
                                        << QStringList{};
    QTest::newRow("no server FileStamp") << QString() << QStringLiteral("1.1") << none << kNoInformation
                                         << QStringList{};
  }
  void stampRules() {
    QFETCH(QString, serverStamp);
    QFETCH(QString, serverVersion);
    QFETCH(QByteArray, localFile);
    QFETCH(QString, label);
    QFETCH(QStringList, dialogs);

    serveVersionFile(serverStamp, serverVersion);
    if (!localFile.isNull()) QVERIFY(writeFile(QDir(programDir()).filePath(QStringLiteral("Zuvanto.ver")), localFile));
    startServer({QStringLiteral("--unchecked")});
    createWindows();
    auto shown = recordDialogs();
    openWindowAndStart();

    QCOMPARE(label1(), label);
    QCOMPARE(shown->texts(), dialogs);
    if (!dialogs.isEmpty())
      QCOMPARE(shown->shown[0].icon, dialogs[0] == kQuestion ? QMessageBox::Information : QMessageBox::Warning);
    QCOMPARE(part<QLabel>(window(), "statusCaptionLabel")->text(), QStringLiteral("Program: \"Zuvanto Setup\""));
    QVERIFY(startbutton()->isEnabled());
    // Nothing was downloaded but the version file, which is gone after the check.
    QCOMPARE(server->log().count("\"GET /Zuvanto.ver "), 1);
    QCOMPARE(otherRequests(server->log()), QStringList());
    QCOMPARE(tempFiles(), QStringList());
    QVERIFY(mainWindow()->isVisible());
  }

  // Yes: the installer is downloaded with progress, verified, made executable for the
  // user alone, the success message is shown, and only once it is closed the installer
  // is started and the program ends. From startButton and from the automatic check.
  void yesDownloadsVerifiesStartsAndEnds_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("startButton") << false;
    QTest::newRow("automatic check") << true;
  }
  void yesDownloadsVerifiesStartsAndEnds() {
    QFETCH(bool, automatic);
    startServer({QStringLiteral("--installer"), kInstaller, QStringLiteral("--version"), QStringLiteral("9.9.9")});
    createWindows();
    auto shown = recordDialogs();
    shown->answers = {QMessageBox::Yes, QMessageBox::Ok};
    QString installerPath;
    QFile::Permissions permissions;
    bool windowShownForDownload = false;
    bool ranWhileOpen = true;
    shown->onShown = [&](const Dialogs::Shown &s) {
      events << s.text;
      if (s.text != kSuccess) return;
      // The message is open: the installer lies verified in the temporary folder and
      // has not run.
      ranWhileOpen = QFileInfo::exists(marker);
      const QStringList files = installerFilesLeft();
      if (files.size() == 1) {
        installerPath = QDir(tempDir()).filePath(files[0]);
        permissions = QFileInfo(installerPath).permissions();
      }
      windowShownForDownload = window()->isVisible();
    };

    if (automatic) {
      // The automatic check's question is the first thing of the update window anybody needs.
      QVERIFY(!mainWindow()->findChild<UpdateWindow *>());
      runGuarded([this] { check()->checkAutomatically(); });  // as the start-up timer calls it
    } else {
      openWindowAndStart();
    }

    QCOMPARE(shown->texts(), (QStringList{kQuestion, kSuccess}));
    QCOMPARE(shown->shown[1].icon, QMessageBox::Question);
    QVERIFY2(!installerPath.isEmpty(), qPrintable(tempFiles().join(u' ')));
    QVERIFY2(installerPath.endsWith(QLatin1String(".run")), qPrintable(installerPath));
    QCOMPARE(readFile(installerPath), installer);
    QCOMPARE(permissions & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup |
                            QFile::WriteGroup | QFile::ExeGroup),
             QFile::Permissions());
    QVERIFY(permissions & QFile::ExeOwner);
    QVERIFY(windowShownForDownload);
    QVERIFY(!ranWhileOpen);
    // The message that the program closes first, then the start once it was closed,
    // and the program ends.
    QCOMPARE(events,
             (QStringList{kQuestion, kSuccess, QStringLiteral("start ") + QFileInfo(installerPath).fileName()}));
    QVERIFY(!mainWindow()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), kHangBoundMs);
    QCOMPARE(readFile(marker), QByteArray("ran\n"));
    // The version file is gone once the installer download ended.
    QCOMPARE(tempFiles(), QStringList{QFileInfo(installerPath).fileName()});
    auto *bar = part<QProgressBar>(window(), "progressBar");
    QCOMPARE(bar->maximum(), int(installer.size()));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(label1(), QStringLiteral("Downloading update"));
  }

  // An installer the system cannot start once the success message was closed: the
  // standard error report, and the program runs on.
  void installerThatCannotStartIsReported() {
    installerStarts = false;
    startServer({QStringLiteral("--installer"), kInstaller});
    createWindows();
    auto shown = recordDialogs();
    shown->answers = {QMessageBox::Yes, QMessageBox::Ok};
    openWindowAndStart();

    const QStringList files = installerFilesLeft();
    QCOMPARE(files.size(), 1);
    QCOMPARE(events, (QStringList{kQuestion, kSuccess, QStringLiteral("start ") + files[0],
                                  QStringLiteral("report Cannot start the installer ") +
                                      QDir(tempDir()).filePath(files[0]) + u'.'}));
    QVERIFY(mainWindow()->isVisible());
    QVERIFY(startbutton()->isEnabled());
    QVERIFY(!check()->isRunning());
  }

  // closeButton while the installer downloads: the download stops, nothing is left or
  // started, the program runs on. A second check asked for meanwhile is refused.
  void btnCloseDuringDownloadStartsNothing() {
    serveInstaller(4 * 1024 * 1024);
    startServer({QStringLiteral("--installer"), kInstaller, QStringLiteral("--throttle"), QStringLiteral("200000")});
    createWindows();
    auto shown = recordDialogs();
    shown->answers = {QMessageBox::Yes};
    auto *bar = part<QProgressBar>(window(), "progressBar");
    bool startbuttonDisabled = false;
    When press([this, bar] { return label1() == QLatin1String("Downloading update") && bar->value() > 0; },
               [&] {
                 startbuttonDisabled = !startbutton()->isEnabled();
                 window()->showWithStartButton();
                 startbuttonDisabled = startbuttonDisabled && !startbutton()->isEnabled();
                 check()->checkAutomatically();  // refused: no second question
                 QTest::mouseClick(part<QPushButton>(window(), "closeButton"), Qt::LeftButton);
               });
    openWindowAndStart();

    QVERIFY(press.done);
    QVERIFY(startbuttonDisabled);
    QCOMPARE(shown->texts(), QStringList{kQuestion});
    QCOMPARE(events, QStringList{kQuestion});
    QVERIFY(!window()->isVisible());
    QVERIFY(mainWindow()->isVisible());
    QCOMPARE(installerFilesLeft(), QStringList());
    QVERIFY(!check()->isRunning());
    QVERIFY(bar->value() < bar->maximum());
    // Nothing runs on in the background.
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(shown->shown.size(), 1);
  }

  // An installer that is not what the signed version file names is deleted and never
  // started.
  void refusedInstaller_data() {
    QTest::addColumn<QByteArray>("replacement");  // null: the file is gone from the server
    QTest::addColumn<QString>("warning");
    QTest::newRow("wrong digest") << QByteArray("same size") << kDamaged;
    QTest::newRow("short") << QByteArray("#!/bin/sh\necho short\n") << kDamaged;
    QTest::newRow("longer") << QByteArray("longer") << kServerError;
    QTest::newRow("missing on the server") << QByteArray() << kServerError;
  }
  void refusedInstaller() {
    QFETCH(QByteArray, replacement);
    QFETCH(QString, warning);
    startServer({QStringLiteral("--installer"), kInstaller});
    // Replaced after the server signed the intact installer.
    const QString served = QDir(servedDir()).filePath(kInstaller);
    if (replacement.isNull()) {
      QVERIFY(QFile::remove(served));
    } else {
      QByteArray changed = installer;
      if (replacement == "same size")
        changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 1);
      else if (replacement == "longer")
        changed += "#";
      else
        changed = replacement;
      QVERIFY(writeFile(served, changed));
    }
    createWindows();
    auto shown = recordDialogs();
    shown->answers = {QMessageBox::Yes};
    openWindowAndStart();

    QCOMPARE(shown->texts(), (QStringList{kQuestion, warning}));
    QCOMPARE(shown->shown[1].icon, QMessageBox::Warning);
    QCOMPARE(events, (QStringList{kQuestion, warning}));
    QCOMPARE(installerFilesLeft(), QStringList());
    QVERIFY(mainWindow()->isVisible());
    QVERIFY(startbutton()->isEnabled());
    QVERIFY(!QFileInfo::exists(marker));
  }

  // A version file the program must not believe: "No update information available",
  // nothing downloaded besides it; a refused redirect is a server error.
  void refusedVersionFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("dialogs");
    QTest::newRow("bad signature") << QStringLiteral("bad-signature") << kNoInformation << QStringList{};
    QTest::newRow("unsigned") << QStringLiteral("unsigned") << kNoInformation << QStringList{};
    QTest::newRow("unsafe Filename") << QStringLiteral("unsafe-filename") << kNoInformation << QStringList{};
    QTest::newRow("Filename with a path") << QStringLiteral("path-filename") << kNoInformation << QStringList{};
    QTest::newRow("server error page") << QStringLiteral("status-404") << kNoInformation << QStringList{};
    QTest::newRow("redirect to http") << QStringLiteral("redirect-http") << QStringLiteral("Searching for information")
                                      << QStringList{kServerError};
  }
  void refusedVersionFile() {
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QStringList, dialogs);
    QStringList options;
    if (kind == QLatin1String("bad-signature")) {
      options = {QStringLiteral("--installer"), kInstaller, QStringLiteral("--bad-signature")};
    } else if (kind == QLatin1String("unsigned")) {
      serveVersionFile(QStringLiteral("209901010101"), QStringLiteral("9.9"));
      options = {QStringLiteral("--no-sign")};
    } else if (kind == QLatin1String("unsafe-filename") || kind == QLatin1String("path-filename")) {
      const QString name = kind == QLatin1String("unsafe-filename") ? QStringLiteral(".hidden.run")
                                                                    : QStringLiteral("../served/") + kInstaller;
      serveVersionFile(QStringLiteral("209901010101"), QStringLiteral("9.9"), name);
      options = {QStringLiteral("--unchecked")};
    } else if (kind == QLatin1String("status-404")) {
      options = {QStringLiteral("--installer"), kInstaller, QStringLiteral("--status"),
                 QStringLiteral("/Zuvanto.ver=404")};
    } else {
      options = {QStringLiteral("--installer"), kInstaller, QStringLiteral("--redirect"),
                 QStringLiteral("/Zuvanto.ver=http://127.0.0.1:%1/Zuvanto.ver").arg(deadPort())};
    }
    startServer(options);
    createWindows();
    auto shown = recordDialogs();
    openWindowAndStart();

    QCOMPARE(label1(), label);
    QCOMPARE(shown->texts(), dialogs);
    QCOMPARE(tempFiles(), QStringList());  // the version file included
    QCOMPARE(otherRequests(server->log()), QStringList());
    QVERIFY(mainWindow()->isVisible());
  }

  // Failures of the connection: the warning, nothing started, nothing left behind.
  void connectionFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("dialogs");
    QTest::newRow("server down") << QStringLiteral("down") << QStringList{kServerError};
    QTest::newRow("untrusted certificate") << QStringLiteral("untrusted") << QStringList{kServerError};
    QTest::newRow("installer stalls") << QStringLiteral("stall") << QStringList{kQuestion, kServerError};
    QTest::newRow("system reports no connection") << QStringLiteral("offline") << QStringList{kNoConnection};
  }
  void connectionFailures() {
    QFETCH(QString, kind);
    QFETCH(QStringList, dialogs);
    QStringList options{QStringLiteral("--installer"), kInstaller};
    if (kind == QLatin1String("stall")) {
      options << QStringLiteral("--stall-after") << QStringLiteral("1000");
      env->platform.downloadStallTimeoutMs = 1500;
    }
    if (kind == QLatin1String("untrusted")) env->platform.extraCaCertificatesPem.clear();
    if (kind == QLatin1String("offline")) env->platform.networkDisconnected = [] { return true; };
    startServer(options);
    if (kind == QLatin1String("down"))
      env->platform.updateBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(deadPort()));
    createWindows();
    auto shown = recordDialogs();
    if (dialogs.first() == kQuestion) shown->answers = {QMessageBox::Yes};
    openWindowAndStart();

    QCOMPARE(shown->texts(), dialogs);
    QCOMPARE(shown->shown.last().icon, QMessageBox::Warning);
    QCOMPARE(events, dialogs);
    QCOMPARE(tempFiles(), QStringList());  // the version file included
    QVERIFY(mainWindow()->isVisible());
    QVERIFY(startbutton()->isEnabled());
    if (kind == QLatin1String("offline")) QVERIFY2(!server->log().contains("\"GET "), server->log().constData());
  }

  // The start-up timer runs the automatic check once; without a newer release it
  // shows nothing at all.
  void automaticCheckShowsNothingWithoutUpdate_data() {
    QTest::addColumn<QString>("serverStamp");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("label");
    QTest::newRow("same release") << QStringLiteral("201601010101") << QStringList{QStringLiteral("--unchecked")}
                                  << kNotNeeded;
    QTest::newRow("unsigned release") << QStringLiteral("209901010101") << QStringList{QStringLiteral("--no-sign")}
                                      << kNoInformation;
  }
  void automaticCheckShowsNothingWithoutUpdate() {
    QFETCH(QString, serverStamp);
    QFETCH(QStringList, options);
    QFETCH(QString, label);
    serveVersionFile(serverStamp, QStringLiteral("1.0"));
    startServer(options);
    createWindows(true);
    QSignalSpy due(mainWindow(), &MainWindow::startupCheckDue);
    auto shown = recordDialogs();
    QCOMPARE(due.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(label1(), label, kHangBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!check()->isRunning(), kHangBoundMs);
    QCOMPARE(due.count(), 1);
    QVERIFY(!window()->isVisible());
    QCOMPARE(shown->texts(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(server->log().count("\"GET /Zuvanto.ver "), 1, kHangBoundMs);
    QTest::qWait(200);
    QCOMPARE(server->log().count("\"GET /Zuvanto.ver "), 1);
  }
};

QTEST_MAIN(TestWebUpdateWindow)
#include "tst_webwin.moc"
