#include <QDir>
#include <QProcess>
#include <QtTest>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/comport.h"
#include "sim/boxsimulator.h"
#include "sim/flasherstandin.h"
#include "sim/simbus.h"
#include "tests/support/testsupport.h"

namespace {

const QByteArray kHandshake = QByteArray("*D") + "*V" + "*c?" + "*E?";

struct CtlRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Replaces "PORT" in an expected text by the box's port.
QString withPort(QString text, const QString &port) { return text.replace(QStringLiteral("PORT"), port); }

}  // namespace

class TestCtl : public QObject {
  Q_OBJECT

  QTemporaryDir root;
  QString bus;
  QList<std::shared_ptr<BoxSimulator>> boxes;

  std::shared_ptr<BoxSimulator> plugIn(const BoxSimOptions &options, const QString &instance = QStringLiteral("SIM1")) {
    auto box = std::make_shared<BoxSimulator>(options);
    QString error;
    if (!box->plugIn(bus, instance, &error))
      qWarning("%s", qPrintable(error));
    boxes.append(box);
    return box;
  }

  // Runs zuvanto-ctl on the bus folder, in English unless locale names other settings
  // ("LANG=de_DE.UTF-8"); asUser, when set, runs it as that user.
  CtlRun ctl(const QStringList &arguments, const passwd *asUser = nullptr, const QStringList &locale = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
      env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const QString &setting : locale)
      env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    process.setProcessEnvironment(env);
    if (asUser) {
      const uid_t uid = asUser->pw_uid;
      const gid_t gid = asUser->pw_gid;
      process.setChildProcessModifier([uid, gid] {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0)
          ::_exit(99);
      });
    }
    process.start(builtProgramDir() + QStringLiteral("/zuvanto-ctl"),
                  QStringList{QStringLiteral("--usb-bus"), bus} + arguments);
    CtlRun run;
    if (!process.waitForFinished(240000))
      return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  // Everything the box received, once at least the expected bytes have come.
  static QByteArray receivedBy(BoxSimulator &box, const QByteArray &expected) {
    box.waitForReceived(int(expected.size()), 5000);
    return box.received();
  }

 private slots:
  void initTestCase() {
    QVERIFY(root.isValid());
    bus = root.filePath(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
  }

  void cleanup() {
    boxes.clear();  // unplugs them
    QDir(bus).removeRecursively();
    QDir().mkpath(bus);
  }

  // --- one box, every command ----------------------------------------------------

  void commands_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("compatible");   // what the box holds before
    QTest::addColumn<QByteArray>("wire");  // what the box receives after the handshake
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");
    const QStringList json{QStringLiteral("--json")};
    QTest::newRow("info") << QStringList{"info"} << 0 << QByteArray()
                          << "Port: PORT\nDevice: Zuvanto for EasyWave\nFirmware: V1.7\nCompatible mode: off\n"
                             "Switch time: 1000 ms\n" << 0;
    QTest::newRow("info --json") << QStringList{"info", "--json"} << 1 << QByteArray()
                                 << "{\"command\":\"info\",\"compatible\":true,\"device\":\"Zuvanto for EasyWave\","
                                    "\"firmware\":\"V1.7\",\"firmwareMajor\":1,\"firmwareMinor\":7,\"port\":\"PORT\","
                                    "\"result\":\"done\",\"switchTimeMs\":1000}\n" << 0;
    QTest::newRow("list") << QStringList{"list"} << 0 << QByteArray() << "PORT\tZuvanto for EasyWave\tV1.7\n" << 0;
    QTest::newRow("list --json") << QStringList{"list", "--json"} << 0 << QByteArray()
                                 << "{\"bootloaders\":[],\"boxes\":[{\"device\":\"Zuvanto for EasyWave\","
                                    "\"firmware\":\"V1.7\",\"firmwareMajor\":1,\"firmwareMinor\":7,\"port\":\"PORT\","
                                    "\"state\":\"ready\"}],\"command\":\"list\",\"result\":\"done\"}\n" << 0;
    QTest::newRow("key") << QStringList{"key", "5", "2", "--hold", "0"} << 0 << QByteArray("*t\x05\x02**", 6) << "" << 0;
    QTest::newRow("key channel 15 --json") << QStringList{"key", "15", "1", "--json"} << 0
                                           << QByteArray("*t\x0F\x01**", 6)
                                           << "{\"button\":1,\"channel\":15,\"command\":\"key\",\"holdMs\":300,"
                                              "\"port\":\"PORT\",\"result\":\"done\"}\n" << 0;
    QTest::newRow("ir") << QStringList{"ir", "3", "17"} << 0 << QByteArray("*i\x0E\x11**", 6) << "" << 0;
    QTest::newRow("ext") << QStringList{"ext"} << 0 << QByteArray("*e**") << "" << 0;
    QTest::newRow("ext --infrared") << QStringList{"ext", "--infrared", "2"} << 0 << QByteArray("*i\x0D\x02**", 6)
                                    << "" << 0;
    QTest::newRow("set address") << QStringList{"set", "--address", "3"} << 0 << QByteArray("*a\x0E") << "" << 0;
    QTest::newRow("set compatible on") << QStringList{"set", "--compatible", "on"} << 0 << QByteArray("*c\x01")
                                       << "" << 0;
    QTest::newRow("set switch time") << QStringList{"set", "--switch-time", "2500"} << 0 << QByteArray("*E\x19")
                                     << "" << 0;
    QTest::newRow("set all --json") << QStringList{"set", "--compatible", "off", "--address", "4", "--switch-time",
                                                   "100", "--json"}
                                    << 1 << QByteArray("*c\x00*a\x0F*E\x01", 9)
                                    << "{\"address\":4,\"command\":\"set\",\"compatible\":false,\"port\":\"PORT\","
                                       "\"result\":\"done\",\"switchTimeMs\":100}\n" << 0;
    // Refused as the window refuses it: no address while the compatible mode is on.
    QTest::newRow("set address, compatible on") << QStringList{"set", "--address", "2"} << 1 << QByteArray() << ""
                                                << 2;
  }

  void commands() {
    QFETCH(QStringList, arguments);
    QFETCH(int, compatible);
    QFETCH(QByteArray, wire);
    QFETCH(QString, out);
    QFETCH(int, exitCode);
    BoxSimOptions options;
    options.compatible = quint8(compatible);
    options.switchTime = 10;
    auto box = plugIn(options);
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.out, withPort(out, box->portName()));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err.count(u'\n'), exitCode == 0 ? 0 : 1);
    QCOMPARE(receivedBy(*box, kHandshake + wire), kHandshake + wire);
  }

  // Wrong usage is refused before the box is touched.
  void wrongUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::newRow("no command") << QStringList{} << "zuvanto-ctl: No command given; see zuvanto-ctl --help.\n";
    QTest::newRow("unknown command") << QStringList{"blink"}
                                     << "zuvanto-ctl: Unknown command blink; see zuvanto-ctl --help.\n";
    QTest::newRow("unknown option") << QStringList{"info", "--fast"} << "zuvanto-ctl: Unknown option 'fast'.\n";
    QTest::newRow("option of another command") << QStringList{"info", "--hold", "5"}
                                                << "zuvanto-ctl: The command info takes no option --hold.\n";
    QTest::newRow("missing argument") << QStringList{"key", "1"}
                                      << "zuvanto-ctl: Usage: zuvanto-ctl key CHANNEL BUTTON [--hold MS]\n";
    QTest::newRow("channel 16") << QStringList{"key", "16", "0"}
                                << "zuvanto-ctl: CHANNEL must be a number from 0 to 15, not \"16\".\n";
    QTest::newRow("button 2 of channel 15") << QStringList{"key", "15", "2"}
                                            << "zuvanto-ctl: BUTTON must be a number from 0 to 1, not \"2\".\n";
    QTest::newRow("infrared address 5") << QStringList{"ir", "5", "1"}
                                        << "zuvanto-ctl: ADDRESS must be a number from 1 to 4, not \"5\".\n";
    QTest::newRow("infrared code 64") << QStringList{"ir", "1", "64"}
                                      << "zuvanto-ctl: CODE must be a number from 0 to 63, not \"64\".\n";
    QTest::newRow("switch time 150") << QStringList{"set", "--switch-time", "150"}
                                     << "zuvanto-ctl: --switch-time must be a multiple of 100 ms, not 150.\n";
    QTest::newRow("switch time 10100") << QStringList{"set", "--switch-time", "10100"}
                                       << "zuvanto-ctl: --switch-time must be a number from 100 to 10000, not \"10100\".\n";
    QTest::newRow("compatible maybe") << QStringList{"set", "--compatible", "maybe"}
                                      << "zuvanto-ctl: --compatible must be on or off, not \"maybe\".\n";
    QTest::newRow("set nothing") << QStringList{"set"}
                                 << "zuvanto-ctl: set needs --address, --compatible or --switch-time.\n";
    QTest::newRow("unreadable image") << QStringList{"flash", "/nonexistent/x.hex"}
                                      << "zuvanto-ctl: The firmware file /nonexistent/x.hex cannot be read.\n";
  }

  void wrongUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    auto box = plugIn({});
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 2);
    QTest::qWait(100);
    QCOMPARE(box->received(), QByteArray());
  }

  void help_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("program") << QStringList{"--help"}
                             << "Usage: zuvanto-ctl [--port PORT] [--usb-bus DIR] [--json] COMMAND [ARGUMENTS]";
    QTest::newRow("help command") << QStringList{"help", "flash"} << "Usage: zuvanto-ctl flash IMAGE [--eeprom]";
    for (const char *command : {"list", "info", "set", "key", "ir", "ext", "flash"})
      QTest::newRow(command) << QStringList{command, "--help"} << QString();
  }

  void help() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    const QString first = run.out.section(u'\n', 0, 0);
    if (firstLine.isEmpty())
      QVERIFY2(first.startsWith(QStringLiteral("Usage: zuvanto-ctl ") + arguments.first()), qPrintable(first));
    else
      QCOMPARE(first, firstLine);
  }

  // The user's locale picks the language; the texts come from the built catalogue.
  void speaksTheLocalesLanguage_data() {
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<QString>("helpLine");
    QTest::addColumn<QString>("err");
    const QString germanHelp = QStringLiteral("Aufruf: zuvanto-ctl set [--address N] [--compatible on|off] [--switch-time MS]");
    const QString germanErr = QStringLiteral("zuvanto-ctl: --address muss eine Zahl von 1 bis 4 sein, nicht „9“.\n");
    const QString englishHelp = QStringLiteral("Usage: zuvanto-ctl set [--address N] [--compatible on|off] [--switch-time MS]");
    const QString englishErr = QStringLiteral("zuvanto-ctl: --address must be a number from 1 to 4, not \"9\".\n");
    QTest::newRow("LANG German") << QStringList{"LANG=de_DE.UTF-8"} << germanHelp << germanErr;
    QTest::newRow("LC_ALL German over LANG English") << QStringList{"LANG=en_GB.UTF-8", "LC_ALL=de_AT.UTF-8"}
                                                     << germanHelp << germanErr;
    QTest::newRow("LANG English") << QStringList{"LANG=en_US.UTF-8"} << englishHelp << englishErr;
    QTest::newRow("LANG French: English") << QStringList{"LANG=fr_FR.UTF-8"} << englishHelp << englishErr;
  }

  void speaksTheLocalesLanguage() {
    QFETCH(QStringList, locale);
    QFETCH(QString, helpLine);
    QFETCH(QString, err);
    const CtlRun help = ctl({"set", "--help"}, nullptr, locale);
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.out.section(u'\n', 0, 0), helpLine);
    auto box = plugIn({});
    const CtlRun run = ctl({"set", "--address", "9"}, nullptr, locale);
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(box->received(), QByteArray());
  }

  // --- faulty boxes -----------------------------------------------------------------

  void faultyBoxes_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("silent") << "silent" << QStringList{"info"} << "zuvanto-ctl: The box at PORT did not answer.\n" << 1;
    // The window uses such a box with an empty device text; so does the command line.
    QTest::newRow("no identification: used") << "noIdentification" << QStringList{"key", "0", "0"} << QString()
                                             << 0;
    QTest::newRow("unreadable version") << "nonHexVersion" << QStringList{"key", "0", "0"}
                                        << "zuvanto-ctl: The box at PORT answered wrongly.\n" << 1;
    QTest::newRow("garbage") << "garbage" << QStringList{"info"} << "zuvanto-ctl: The box at PORT did not answer.\n"
                             << 1;
    QTest::newRow("pulled during the handshake") << "pulled 5" << QStringList{"info"}
                                                 << "zuvanto-ctl: The box at PORT did not answer.\n" << 1;
    QTest::newRow("pulled during a key") << "pulled 14" << QStringList{"key", "1", "1", "--hold", "500"}
                                         << "zuvanto-ctl: The connection to PORT was lost: %\n" << 1;
    QTest::newRow("no box") << "none" << QStringList{"info"} << "zuvanto-ctl: No Zuvanto box is plugged in.\n" << 3;
    QTest::newRow("no box to list") << "none" << QStringList{"list"} << "zuvanto-ctl: No Zuvanto box is plugged in.\n"
                                    << 3;
    QTest::newRow("no box at the port") << "none" << QStringList{"info", "--port", "/dev/pts/nonexistent"}
                                        << "zuvanto-ctl: No box at port /dev/pts/nonexistent.\n" << 3;
  }

  void faultyBoxes() {
    QFETCH(QString, fault);
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    BoxSimOptions options;
    options.silent = fault == u"silent";
    options.noIdentification = fault == u"noIdentification";
    options.nonHexVersion = fault == u"nonHexVersion";
    options.garbage = fault == u"garbage";
    options.garbageIntervalMs = 2;
    if (fault.startsWith(u"pulled "))
      options.unplugAfterBytes = fault.section(u' ', 1).toInt();
    QString port;
    if (fault != u"none")
      port = plugIn(options)->portName();
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QString());
    const QString expected = withPort(err, port);
    if (expected.endsWith(u"%\n")) {  // the system's words end the line
      QVERIFY2(run.err.startsWith(expected.chopped(2)) && run.err.count(u'\n') == 1, qPrintable(run.err));
    } else {
      QCOMPARE(run.err, expected);
    }
  }

  // --- several boxes ---------------------------------------------------------------

  void twoBoxes() {
    BoxSimOptions second;
    second.identification = "Second box";
    second.versionDigits = "0109";
    auto a = plugIn({}, QStringLiteral("SIM1"));
    auto b = plugIn(second, QStringLiteral("SIM2"));

    CtlRun run = ctl({QStringLiteral("key"), QStringLiteral("1"), QStringLiteral("1")});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QStringLiteral("zuvanto-ctl: Several boxes are plugged in (%1, %2): choose one with --port.\n")
                          .arg(a->portName(), b->portName()));

    run = ctl({QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("%1\tZuvanto for EasyWave\tV1.7\n%2\tSecond box\tV1.9\n").arg(a->portName(), b->portName()));

    a->clearReceived();
    b->clearReceived();
    run = ctl({QStringLiteral("key"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("--hold"),
               QStringLiteral("0"), QStringLiteral("--port"), b->portName()});
    QCOMPARE(run.exitCode, 0);
    const QByteArray wire = kHandshake + QByteArray("*t\x01\x03**", 6);
    QCOMPARE(receivedBy(*b, wire), wire);
    QCOMPARE(a->received(), QByteArray());
  }

  void bootloaderListed() {
    auto box = plugIn({});
    box->clearReceived();
    QVERIFY(box->waitForState(BoxSimulator::State::Serial, 5000));
    ComPort port;
    port.setPortName(box->portName());
    port.open();
    port.write(QByteArray("*U"));
    port.close();
    QVERIFY(box->waitForState(BoxSimulator::State::Bootloader, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(!SimBus::bootloaderFiles(bus).isEmpty(), 5000);
    const CtlRun run = ctl({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("{\"bootloaders\":[{\"device\":\"\\\\\\\\?\\\\USB#VID_03EB&PID_2FE4#SIM1#"
                                     "{a5dcbf10-6530-11d2-901f-00c04fb951ed}\"}],\"boxes\":[],\"command\":\"list\","
                                     "\"result\":\"done\"}\n"));
  }

  // --- a port another program holds ----------------------------------------------------

  void busyPort_data() {
    QTest::addColumn<bool>("exclusiveOnly");
    // The configurator window holds the port as this program does (lock file and
    // TIOCEXCL), which keeps out root as well.
    QTest::newRow("held by the window's port layer") << false;
    // A program that only sets TIOCEXCL keeps out everyone but root, so the box's
    // user runs the command here.
    QTest::newRow("held with TIOCEXCL alone, user without root") << true;
  }

  void busyPort() {
    QFETCH(bool, exclusiveOnly);
    auto box = plugIn({});
    const QString name = box->portName();
    ComPort window;
    int fd = -1;
    const passwd *user = nullptr;
    if (exclusiveOnly) {
      user = ::getpwnam("nobody");
      QVERIFY(user);
      QVERIFY(::chmod(QFile::encodeName(name).constData(), 0666) == 0);
      QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
      QVERIFY(::chmod(QFile::encodeName(bus).constData(), 0755) == 0);
      fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_NOCTTY);
      QVERIFY(fd >= 0);
      QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
    } else {
      window.setPortName(name);
      window.open();
    }
    box->clearReceived();
    const CtlRun run = ctl({QStringLiteral("ext")}, user);
    if (fd >= 0)
      ::close(fd);
    QCOMPARE(run.err, QStringLiteral("zuvanto-ctl: The port %1 is in use by another program, perhaps the "
                                     "configurator window.\n").arg(name));
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(box->received(), QByteArray());
  }

  // --- the firmware update ----------------------------------------------------------------

  void flash_data() {
    QTest::addColumn<bool>("writeError");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("flashLog");
    QTest::newRow("written") << false << 0 << QString() << QStringList{"flash IMAGE", "launch"};
    QTest::newRow("write error") << true << 1
                                 << "zuvanto-ctl: Writing the firmware failed. Memory write error, use debug for more info.\n"
                                 << QStringList{"failed IMAGE", "launch"};
  }

  void flash() {
    QFETCH(bool, writeError);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QStringList, flashLog);
    const QString folder = root.filePath(QStringLiteral("home/Documents/Zuvanto Configurator/FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    FlasherStandInOptions flasher;
    flasher.writeError = writeError;
    flasher.program = builtProgramDir() + QStringLiteral("/zuvanto-flasher-sim");
    QString error;
    QVERIFY2(!installFlasherStandIn(folder, bus, flasher, &error).isEmpty(), qPrintable(error));
    const QString image = root.filePath(QStringLiteral("Zuvanto for EasyWave V1.09.hex"));
    QVERIFY(writeFile(image, ":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n"));
    auto box = plugIn({});
    box->clearReceived();

    const CtlRun run = ctl({QStringLiteral("flash"), image});
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(box->flashLog(), flashLog.replaceInStrings(QStringLiteral("IMAGE"), image));
    QVERIFY(box->waitForState(BoxSimulator::State::Serial, 10000));
    if (exitCode == 0)
      QVERIFY2(run.out.endsWith(QStringLiteral("\nThe box is back at %1 with firmware V1.9.\n").arg(box->portName())),
               qPrintable(run.out));
    QVERIFY2(run.out.startsWith(QStringLiteral("Waiting for device .")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("Writing ROM.\n")), qPrintable(run.out));
    QCOMPARE(receivedBy(*box, kHandshake + "*U").left(kHandshake.size() + 2), kHandshake + "*U");
  }
};

QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
