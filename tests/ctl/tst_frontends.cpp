// The window and zuvanto-ctl judge a box alike: both stand on the same box services,
// so a box is usable in one exactly when it is usable in the other. Each faulty box is
// played by the simulator on a pseudo-terminal in a bus folder; zuvanto-ctl runs as a
// child process on that folder, the window as the program builds it, each against a
// fresh box with the same faults.

#include <QDir>
#include <QProcess>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "boxsession.h"
#include "comport.h"
#include "mainwindow.h"
#include "portenumerator.h"
#include "programundertest.h"
#include "boxsimulator.h"
#include "testplatform.h"
#include "testsupport.h"

namespace {

using Setup = std::function<void(BoxSimOptions &)>;

// Where the bus folder points the front ends.
enum class Port {
  OfTheBox,  // the simulated box's own port
  Held,      // the box's port, held open by another program
  Missing,   // a port that does not exist
};

const QString kMissingPort = QStringLiteral("/dev/zuvanto-no-such-port");

}  // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Port)

class TestFrontEnds : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> root;
  QString bus;

  std::unique_ptr<BoxSimulator> plugIn(const Setup &setup) {
    BoxSimOptions options;
    setup(options);
    auto box = std::make_unique<BoxSimulator>(options);
    QString error;
    if (!box->plugIn(bus, QStringLiteral("SIM1"), &error)) qWarning("box simulator: %s", qPrintable(error));
    return box;
  }

  // A USB device of the box whose port is not there (gone before it could be opened).
  bool plugInMissingPort() {
    return writeFile(
        QDir(bus).filePath(QStringLiteral("GONE1")),
        "\\\\?\\USB#VID_2C4E&PID_7D31#GONE1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n" + kMissingPort.toUtf8() + '\n');
  }

  // zuvanto-ctl's verdict: its exit code for "info" on the bus folder.
  int runCtl(QString *err) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root->filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(builtProgramDir() + QStringLiteral("/zuvanto-ctl"),
                  {QStringLiteral("--usb-bus"), bus, QStringLiteral("info")});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return -1;
    *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
  }

  // The window's verdict: whether the session it shows holds a usable box after the
  // start-up handshake, and whether the window offers the remote for it.
  bool windowFindsUsable(bool *remoteOffered) {
    TestPlatform env;
    env.writeConfig("[Application]\nLanguage=en\n");
    env.platform.ports = makeBusFolderPortEnumerator(bus);
    createProgramWindows(env.platform);
    const bool usable = session().state().usable;
    *remoteOffered = mainWindow()->findChild<QToolButton *>(QStringLiteral("remoteButton"))->isEnabled();
    destroyProgramWindows();
    return usable;
  }

 private slots:
  void init() {
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    bus = root->filePath(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
  }

  void cleanup() {
    destroyProgramWindows();
    root.reset();
  }

  void sameVerdict_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Port>("port");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("ctlExitCode");  // 0 done, 1 the box answered wrongly or not at all, 3 no box, 4 busy
    const Setup good = [](BoxSimOptions &) {};
    QTest::newRow("good box") << good << Port::OfTheBox << true << 0;
    QTest::newRow("no \"*D\" reply") << Setup([](BoxSimOptions &o) { o.noIdentification = true; }) << Port::OfTheBox
                                     << true << 0;
    QTest::newRow("identification without LF")
        << Setup([](BoxSimOptions &o) { o.identificationWithoutLf = true; }) << Port::OfTheBox << true << 0;
    QTest::newRow("long identification") << Setup([](BoxSimOptions &o) { o.longIdentification = true; })
                                         << Port::OfTheBox << true << 0;
    QTest::newRow("version without LF") << Setup([](BoxSimOptions &o) { o.versionWithoutLf = true; }) << Port::OfTheBox
                                        << true << 0;
    QTest::newRow("slow answers") << Setup([](BoxSimOptions &o) { o.replyDelayMs = 300; }) << Port::OfTheBox << true
                                  << 0;
    QTest::newRow("unreadable version") << Setup([](BoxSimOptions &o) { o.nonHexVersion = true; }) << Port::OfTheBox
                                        << false << 1;
    QTest::newRow("wrong replies: a device that echoes")
        << Setup([](BoxSimOptions &o) { o.echo = true; }) << Port::OfTheBox << false << 1;
    QTest::newRow("no answer") << Setup([](BoxSimOptions &o) { o.silent = true; }) << Port::OfTheBox << false << 1;
    QTest::newRow("garbage") << Setup([](BoxSimOptions &o) {
      o.garbage = true;
      o.garbageIntervalMs = 2;
    }) << Port::OfTheBox << false
                             << 1;
    // A box that streams its identification without end is not among them: whether it
    // is identified depends on where its stream stands when "*V" is asked.
    QTest::newRow("pulled during the handshake")
        << Setup([](BoxSimOptions &o) { o.unplugAfterBytes = 5; }) << Port::OfTheBox << false << 1;
    QTest::newRow("port held by another program") << good << Port::Held << false << 4;
    QTest::newRow("port that does not exist") << good << Port::Missing << false << 3;
  }

  void sameVerdict() {
    QFETCH(Setup, setup);
    QFETCH(Port, port);
    QFETCH(bool, usable);
    QFETCH(int, ctlExitCode);

    // Each front end meets a box of its own, as it was plugged in.
    std::unique_ptr<BoxSimulator> box;
    ComPort holder;
    auto plugInFresh = [&] {
      box.reset();
      if (port == Port::Missing) return plugInMissingPort();
      box = plugIn(setup);
      if (box->state() != BoxSimulator::State::Serial) return false;
      if (port == Port::Held) {
        holder.close();
        holder.setPortName(box->portName());
        holder.open();
        return holder.connected();
      }
      return true;
    };

    QVERIFY(plugInFresh());
    QString err;
    const int code = runCtl(&err);
    QVERIFY2(code == ctlExitCode, qPrintable(QStringLiteral("exit code %1: %2").arg(code).arg(err)));
    const bool usableInCtl = code == 0;

    QVERIFY(plugInFresh());
    bool remoteOffered = false;
    const bool usableInWindow = windowFindsUsable(&remoteOffered);
    holder.close();

    QCOMPARE(usableInWindow, usableInCtl);
    QCOMPARE(usableInWindow, usable);
    QCOMPARE(remoteOffered, usable);
  }
};

QTEST_MAIN(TestFrontEnds)
#include "tst_frontends.moc"
