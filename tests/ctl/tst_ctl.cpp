/*
 * Runs the built zuvanto-ctl program end to end against simulated boxes plugged into a temporary
 * bus folder. Each check covers the program's standard output, standard error, exit code and the
 * exact bytes each box receives. TestCtl keeps the bus folder and the plugged-in boxes between its
 * helpers: plugIn adds a box, startCtl or ctl run the program with a fixed environment, and
 * receivedBy collects what reached a box. cleanup unplugs every box and empties the folder after
 * each test, so tests do not see each other's boxes. Most tests are data driven: a _data slot
 * builds the rows, and the slot of the same name fetches each row and checks it.
 */
#include <QDir>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comport.h"
#include "boxsimulator.h"
#include "flasherstandin.h"
#include "simbus.h"
#include "testsupport.h"

namespace {

// Every run that reaches a box sends these bytes first, so the expected wire of each test starts
// with them and adds only what follows.
const QByteArray kHandshake = QByteArray("*D") + "*V" + "*c?" + "*E?";

// The result of one finished or timed-out run of the program.
struct CtlRun {
  // Stays -1 when the run did not finish within ctl's wait; exitCodeOf gives -2 instead for a run
  // ended by a signal, so the two cases stay apart.
  int exitCode = -1;
  QString out;
  QString err;
};

// Replaces "PORT" in an expected text by the box's port.
QString withPort(QString text, const QString &port) { return text.replace(QStringLiteral("PORT"), port); }

// The exit code a finished child chose; -2 when a signal ended it.
int exitCodeOf(const QProcess &process) {
  // Any exit status other than NormalExit, which includes QProcess::CrashExit, maps to -2, outside
  // the 0 to 255 range of real exit codes.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

}  // namespace

// Each private slot is a Qt Test function, run in declaration order; each slot whose name ends in
// _data supplies the rows for the slot of the same name without that suffix.
class TestCtl : public QObject {
  Q_OBJECT

  QTemporaryDir root;
  // The bus folder inside root that the program is pointed at with --usb-bus; the simulated boxes
  // plug themselves in here.
  QString bus;
  // Holds every box plugged in during the current test; the shared pointers keep the boxes alive
  // until cleanup clears the list.
  QList<std::shared_ptr<BoxSimulator>> boxes;

  // instance names the box on the bus; twoBoxes passes SIM1 and SIM2 so that two boxes can
  // coexist.
  std::shared_ptr<BoxSimulator> plugIn(const BoxSimOptions &options, const QString &instance = QStringLiteral("SIM1")) {
    auto box = std::make_shared<BoxSimulator>(options);
    QString error;
    // A failed plug-in only warns: the box is still kept and returned, and the test then fails on
    // its own comparisons instead of here.
    if (!box->plugIn(bus, instance, &error)) qWarning("%s", qPrintable(error));
    // Stored before returning, so cleanup unplugs the box even when the test ends early through a
    // failed check.
    boxes.append(box);
    return box;
  }

  // Starts zuvanto-ctl on the bus folder, in English unless locale names other settings
  // ("LANG=de_DE.UTF-8"); asUser, when set, runs it as that user.
  void startCtl(QProcess &process, const QStringList &arguments, const passwd *asUser = nullptr,
                const QStringList &locale = {}) {
    // Starts from the test runner's environment and overrides only what changes the program's
    // behaviour: its home, its config location and its language.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    // These three variables take priority over LANG when choosing a language, so removing them
    // makes LANG=C.UTF-8 the only language setting, which gives English unless locale adds more.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Each setting is split at its first '=': "LC_ALL=de_AT.UTF-8" sets LC_ALL to de_AT.UTF-8.
    // Because locale is applied last, its entries can override the LANG set above.
    for (const QString &setting : locale) env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    process.setProcessEnvironment(env);
    // Switching user requires the test itself to have the privilege for setuid and setgid;
    // busyPort is the only test that passes a user.
    if (asUser) {
      const uid_t uid = asUser->pw_uid;
      const gid_t gid = asUser->pw_gid;
      // The modifier runs in the child after fork and before exec. The group is changed first,
      // because once setuid drops privileges setgid would no longer be allowed. If either call
      // fails, the child exits with 99 rather than running the program as the wrong user.
      process.setChildProcessModifier([uid, gid] {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
      });
    }
    // --usb-bus always comes first, so a later --usb-bus in arguments is the one that counts; the
    // "bus folder missing" rows rely on this.
    process.start(builtProgramDir() + QStringLiteral("/zuvanto-ctl"),
                  QStringList{QStringLiteral("--usb-bus"), bus} + arguments);
  }

  // Runs zuvanto-ctl to its end; see startCtl.
  CtlRun ctl(const QStringList &arguments, const passwd *asUser = nullptr, const QStringList &locale = {}) {
    QProcess process;
    startCtl(process, arguments, asUser, locale);
    CtlRun run;
    // The wait is 240 seconds. On a timeout the run keeps exitCode -1 and empty texts, which makes
    // every comparison fail.
    if (!process.waitForFinished(240000)) return run;
    run.exitCode = exitCodeOf(process);
    // Both streams are read only after the process has ended, so each holds the full output of the
    // run.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  // Everything the box received, once at least the expected bytes have come.
  static QByteArray receivedBy(BoxSimulator &box, const QByteArray &expected) {
    // The result of the wait is ignored. If fewer bytes arrive, the caller's comparison with the
    // expected bytes shows what was missing. If more arrive, they are returned as well and show up
    // as a mismatch.
    box.waitForReceived(int(expected.size()), 5000);
    return box.received();
  }

 private slots:
  // Runs once before all tests. It creates the bus folder and writes the two firmware images that
  // the flash tests use.
  void initTestCase() {
    QVERIFY(root.isValid());
    bus = root.filePath(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
    // A good image without an EEPROM file beside it.
    QVERIFY(writeFile(root.filePath(QStringLiteral("lone.hex")), ":00000001FF\n"));
    // A single 16-byte data record followed by the end record; this is the "0x10 bytes" that the
    // progress text in interruptedFlash_data expects.
    QVERIFY(writeFile(newImage(), ":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n"));
  }

  // Runs after every test function and after every data row.
  void cleanup() {
    // Unplugging comes before the folder is removed, so no box is torn down while the folder
    // holding its files is still in use.
    boxes.clear();  // unplugs them
    QDir(bus).removeRecursively();
    // Recreated empty, so the next test starts with a bus that holds no box and no bootloader
    // files.
    QDir().mkpath(bus);
  }

  // --- one box, every command ----------------------------------------------------

  void commands_data() {
    // Each row runs the command against one box with switch time 10; the info rows show that value
    // as "Switch time: 1000 ms", that is 100 ms per step.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("compatible");   // what the box holds before
    QTest::addColumn<QByteArray>("wire");  // what the box receives after the handshake
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");
    // This local list is not used by any row below; the JSON rows spell out "--json" themselves.
    const QStringList json{QStringLiteral("--json")};
    QTest::newRow("info") << QStringList{"info"} << 0 << QByteArray()
                          << "Port: PORT\nDevice: Zuvanto for EasyWave\nFirmware: V1.7\nCompatible mode: off\n"
                             "Switch time: 1000 ms\n"
                          << 0;
    QTest::newRow("info --json") << QStringList{"info", "--json"} << 1 << QByteArray()
                                 << "{\"command\":\"info\",\"compatible\":true,\"device\":\"Zuvanto for EasyWave\","
                                    "\"firmware\":\"V1.7\",\"firmwareMajor\":1,\"firmwareMinor\":7,\"port\":\"PORT\","
                                    "\"result\":\"done\",\"switchTimeMs\":1000}\n"
                                 << 0;
    QTest::newRow("list") << QStringList{"list"} << 0 << QByteArray() << "PORT\tZuvanto for EasyWave\tV1.7\n" << 0;
    QTest::newRow("list --json") << QStringList{"list", "--json"} << 0 << QByteArray()
                                 << "{\"bootloaders\":[],\"boxes\":[{\"device\":\"Zuvanto for EasyWave\","
                                    "\"firmware\":\"V1.7\",\"firmwareMajor\":1,\"firmwareMinor\":7,\"port\":\"PORT\","
                                    "\"state\":\"ready\"}],\"command\":\"list\",\"result\":\"done\"}\n"
                                 << 0;
    // The bytes after "*t" are the channel and the button as given. The explicit length 6 keeps
    // the whole literal regardless of its content.
    QTest::newRow("key") << QStringList{"key", "5", "2", "--hold", "0"} << 0 << QByteArray("*t\x05\x02**", 6) << ""
                         << 0;
    // With no --hold, the JSON report gives holdMs 300, the default hold.
    QTest::newRow("key channel 15 --json")
        << QStringList{"key", "15", "1", "--json"} << 0 << QByteArray("*t\x0F\x01**", 6)
        << "{\"button\":1,\"channel\":15,\"command\":\"key\",\"holdMs\":300,"
           "\"port\":\"PORT\",\"result\":\"done\"}\n"
        << 0;
    // The rows that send infrared commands pair address 2 with byte 0x0D and address 3 with byte
    // 0x0E; the code 17 is sent as 0x11.
    QTest::newRow("ir") << QStringList{"ir", "3", "17"} << 0 << QByteArray("*i\x0E\x11**", 6) << "" << 0;
    // ext without --infrared sends "*e" and then the release "**".
    QTest::newRow("ext") << QStringList{"ext"} << 0 << QByteArray("*e**") << "" << 0;
    QTest::newRow("ext --infrared") << QStringList{"ext", "--infrared", "2"} << 0 << QByteArray("*i\x0D\x02**", 6) << ""
                                    << 0;
    QTest::newRow("set address") << QStringList{"set", "--address", "3"} << 0 << QByteArray("*a\x0E") << "" << 0;
    QTest::newRow("set compatible on") << QStringList{"set", "--compatible", "on"} << 0 << QByteArray("*c\x01") << ""
                                       << 0;
    // 2500 ms goes out as 0x19 (25) and the 100 ms of the next row as 0x01, so the wire carries
    // the switch time in steps of 100 ms.
    QTest::newRow("set switch time") << QStringList{"set", "--switch-time", "2500"} << 0 << QByteArray("*E\x19") << ""
                                     << 0;
    // All three settings in one run go out in this order: compatible, address, switch time. Length
    // 9 is required because the NUL byte after "*c" would otherwise end the literal.
    QTest::newRow("set all --json") << QStringList{"set", "--compatible",  "off", "--address",
                                                   "4",   "--switch-time", "100", "--json"}
                                    << 1 << QByteArray("*c\x00*a\x0F*E\x01", 9)
                                    << "{\"address\":4,\"command\":\"set\",\"compatible\":false,\"port\":\"PORT\","
                                       "\"result\":\"done\",\"switchTimeMs\":100}\n"
                                    << 0;
    // Refused as the window refuses it: no address while the compatible mode is on.
    QTest::newRow("set address, compatible on") << QStringList{"set", "--address", "2"} << 1 << QByteArray() << "" << 2;
  }

  // For each row, plugs in one box, runs the command, then compares stdout (with PORT replaced),
  // the exit code, the number of stderr lines and every byte the box received.
  void commands() {
    QFETCH(QStringList, arguments);
    QFETCH(int, compatible);
    QFETCH(QByteArray, wire);
    QFETCH(QString, out);
    QFETCH(int, exitCode);
    BoxSimOptions options;
    // Only the value fetched from the row's compatible column goes into the box; the other options
    // keep the defaults of BoxSimOptions.
    options.compatible = quint8(compatible);
    options.switchTime = 10;
    auto box = plugIn(options);
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.out, withPort(out, box->portName()));
    QCOMPARE(run.exitCode, exitCode);
    // A successful run writes nothing to stderr; a failed one writes exactly one line, its error
    // message.
    QCOMPARE(run.err.count(u'\n'), exitCode == 0 ? 0 : 1);
    // Even the refused "set address, compatible on" row expects the handshake, because the program
    // has to ask the box before it can refuse.
    QCOMPARE(receivedBy(*box, kHandshake + wire), kHandshake + wire);
  }

  // Wrong usage is refused before the box is touched.
  void wrongUsage_data() {
    // err is the exact stderr text. ROOT in an argument or in err stands for the temporary root
    // folder and is replaced before comparing.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::newRow("no command") << QStringList{} << "zuvanto-ctl: No command given; see zuvanto-ctl --help.\n";
    QTest::newRow("unknown command") << QStringList{"blink"}
                                     << "zuvanto-ctl: Unknown command blink; see zuvanto-ctl --help.\n";
    // Help for it, or an option given to it, does not hide that the command is wrong.
    QTest::newRow("unknown command --help")
        << QStringList{"blink", "--help"} << "zuvanto-ctl: Unknown command blink; see zuvanto-ctl --help.\n";
    QTest::newRow("help of an unknown command")
        << QStringList{"help", "blink"} << "zuvanto-ctl: Unknown command blink; see zuvanto-ctl --help.\n";
    QTest::newRow("unknown command with an option")
        << QStringList{"blink", "--fast"} << "zuvanto-ctl: Unknown command blink; see zuvanto-ctl --help.\n";
    // The option name is reported without its dashes, in single quotes.
    QTest::newRow("unknown option") << QStringList{"info", "--fast"} << "zuvanto-ctl: Unknown option 'fast'.\n";
    // "--json" as the value of --port asks for no JSON document.
    QTest::newRow("unknown option, --json as a value")
        << QStringList{"info", "--port", "--json", "--fast"} << "zuvanto-ctl: Unknown option 'fast'.\n";
    QTest::newRow("option of another command")
        << QStringList{"info", "--hold", "5"} << "zuvanto-ctl: The command info takes no option --hold.\n";
    // With a missing positional argument, the usage line of the command is printed as the error.
    QTest::newRow("missing argument") << QStringList{"key", "1"}
                                      << "zuvanto-ctl: Usage: zuvanto-ctl key CHANNEL BUTTON [--hold MS]\n";
    QTest::newRow("channel 16") << QStringList{"key", "16", "0"}
                                << "zuvanto-ctl: CHANNEL must be a number from 0 to 15, not \"16\".\n";
    // For channel 15 the allowed buttons are 0 to 1, while the "button -1" row below reports 0 to
    // 3 for channel 0, so the allowed range depends on the channel.
    QTest::newRow("button 2 of channel 15")
        << QStringList{"key", "15", "2"} << "zuvanto-ctl: BUTTON must be a number from 0 to 1, not \"2\".\n";
    QTest::newRow("infrared address 5") << QStringList{"ir", "5", "1"}
                                        << "zuvanto-ctl: ADDRESS must be a number from 1 to 4, not \"5\".\n";
    QTest::newRow("infrared code 64") << QStringList{"ir", "1", "64"}
                                      << "zuvanto-ctl: CODE must be a number from 0 to 63, not \"64\".\n";
    // 150 is within the range but not a multiple of 100, so the multiple check produces this
    // message; 10100 is a multiple but exceeds the range and produces the message of the next row.
    QTest::newRow("switch time 150") << QStringList{"set", "--switch-time", "150"}
                                     << "zuvanto-ctl: --switch-time must be a multiple of 100 ms, not 150.\n";
    QTest::newRow("switch time 10100")
        << QStringList{"set", "--switch-time", "10100"}
        << "zuvanto-ctl: --switch-time must be a number from 100 to 10000, not \"10100\".\n";
    QTest::newRow("compatible maybe") << QStringList{"set", "--compatible", "maybe"}
                                      << "zuvanto-ctl: --compatible must be on or off, not \"maybe\".\n";
    // Switching the compatible mode on would make the address void: nothing is sent.
    QTest::newRow("address while switching the compatible mode on")
        << QStringList{"set", "--compatible", "on", "--address", "2"}
        << "zuvanto-ctl: The infrared address cannot be set while the compatible mode is on.\n";
    QTest::newRow("set nothing") << QStringList{"set"}
                                 << "zuvanto-ctl: set needs --address, --compatible or --switch-time.\n";
    // The firmware file is checked before any box is contacted; the box in wrongUsage must receive
    // nothing.
    QTest::newRow("unreadable image") << QStringList{"flash", "/nonexistent/x.hex"}
                                      << "zuvanto-ctl: The firmware file /nonexistent/x.hex cannot be read.\n";
    // The EEPROM file name is the image's name with .eep in place of .hex: ROOT/lone.hex leads to
    // ROOT/lone.eep.
    QTest::newRow("EEPROM asked for, none there") << QStringList{"flash", "ROOT/lone.hex", "--eeprom"}
                                                  << "zuvanto-ctl: The EEPROM file ROOT/lone.eep of the firmware file "
                                                     "cannot be read.\n";
    // Negative numbers are values out of range, not options.
    QTest::newRow("channel -1") << QStringList{"key", "-1", "0"}
                                << "zuvanto-ctl: CHANNEL must be a number from 0 to 15, not \"-1\".\n";
    QTest::newRow("button -1, option before it") << QStringList{"key", "--hold", "0", "0", "-1"}
                                                 << "zuvanto-ctl: BUTTON must be a number from 0 to 3, not \"-1\".\n";
    QTest::newRow("infrared code -63") << QStringList{"ir", "1", "-63"}
                                       << "zuvanto-ctl: CODE must be a number from 0 to 63, not \"-63\".\n";
    QTest::newRow("hold -5") << QStringList{"key", "0", "0", "--hold", "-5"}
                             << "zuvanto-ctl: --hold must be a number from 0 to 60000, not \"-5\".\n";
    QTest::newRow("hold without its value")
        << QStringList{"key", "0", "0", "--hold"} << "zuvanto-ctl: Missing value after '--hold'.\n";
    // The last --usb-bus counts: this one replaces the test's own bus folder.
    QTest::newRow("bus folder missing") << QStringList{"--usb-bus", "/nonexistent/bus", "info"}
                                        << "zuvanto-ctl: The folder /nonexistent/bus does not exist.\n";
    QTest::newRow("bus folder is a file")
        << QStringList{"--usb-bus", "ROOT/lone.hex", "info"} << "zuvanto-ctl: ROOT/lone.hex is not a folder.\n";
  }

  // Every row must be refused with exit code 2 and no standard output, before the program opens
  // the box.
  void wrongUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    auto box = plugIn({});
    // replaceInStrings edits the fetched copy in place and returns it, so the row's own data stays
    // untouched for its name.
    const CtlRun run = ctl(arguments.replaceInStrings(QStringLiteral("ROOT"), root.path()));
    QCOMPARE(run.err, QString(err).replace(QStringLiteral("ROOT"), root.path()));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 2);
    // Waits 100 ms so that any byte the program might have sent still has time to reach the box
    // before the check that nothing arrived.
    QTest::qWait(100);
    QCOMPARE(box->received(), QByteArray());
  }

  // An empty firstLine only requires the usage line to start with the command's own name; the
  // first two rows give the whole line.
  void help_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("program") << QStringList{"--help"}
                             << "Usage: zuvanto-ctl [--port PORT] [--usb-bus DIR] [--json] COMMAND [ARGUMENTS]";
    QTest::newRow("help command") << QStringList{"help", "flash"} << "Usage: zuvanto-ctl flash IMAGE [--eeprom]";
    // One row per command, each asking for help with "COMMAND --help".
    for (const char *command : {"list", "info", "set", "key", "ir", "ext", "flash", "bridge"})
      QTest::newRow(command) << QStringList{command, "--help"} << QString();
  }

  void help() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // Only the first line is compared, so the rest of each help text can change without breaking
    // this test.
    const QString first = run.out.section(u'\n', 0, 0);
    if (firstLine.isEmpty())
      QVERIFY2(first.startsWith(QStringLiteral("Usage: zuvanto-ctl ") + arguments.first()), qPrintable(first));
    else
      QCOMPARE(first, firstLine);
  }

  // With --json every run prints exactly one JSON document, also when the command line
  // is refused before the parser has read it whole.
  void oneJsonDocument_data() {
    // out is the one whole JSON document; its keys appear in alphabetical order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("unknown option") << QStringList{"info", "--fast", "--json"}
                                    << "{\"command\":\"info\",\"error\":\"Unknown option 'fast'.\",\"exitCode\":2,"
                                       "\"result\":\"failed\"}\n"
                                    << 2;
    // Within the JSON string the quotes around -1 are escaped, which in C++ source takes three
    // backslashes before each quote.
    QTest::newRow("value out of range") << QStringList{"--json", "key", "-1", "0"}
                                        << "{\"command\":\"key\",\"error\":\"CHANNEL must be a number from 0 to 15, "
                                           "not \\\"-1\\\".\",\"exitCode\":2,\"result\":\"failed\"}\n"
                                        << 2;
    // With no command, the "command" field is the empty string.
    QTest::newRow("no command") << QStringList{"--json"}
                                << "{\"command\":\"\",\"error\":\"No command given; see zuvanto-ctl --help.\","
                                   "\"exitCode\":2,\"result\":\"failed\"}\n"
                                << 2;
    // ZV_VERSION must expand to a string literal, because it is joined to the surrounding literals
    // at compile time.
    QTest::newRow("version") << QStringList{"--version", "--json"}
                             << "{\"command\":\"\",\"result\":\"done\",\"version\":\"" ZV_VERSION "\"}\n"
                             << 0;
  }

  void oneJsonDocument() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(int, exitCode);
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, exitCode);
    // Even with --json, a failed run still writes one error line to stderr, next to the JSON
    // document on stdout.
    QCOMPARE(run.err.count(u'\n'), exitCode == 0 ? 0 : 1);
  }

  // Help asked for with --json comes as the one document's text.
  void helpAsJson() {
    // The plain help text of the first run becomes the expected value of the "help" field.
    const CtlRun text = ctl({QStringLiteral("ir"), QStringLiteral("--help")});
    const CtlRun json = ctl({QStringLiteral("ir"), QStringLiteral("--help"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    // QJsonObject orders its keys alphabetically and Compact leaves out all spaces, which matches
    // the program's output followed by a newline.
    QCOMPARE(json.out,
             QString::fromUtf8(QJsonDocument(QJsonObject{{"command", "ir"}, {"help", text.out}, {"result", "done"}})
                                   .toJson(QJsonDocument::Compact)) +
                 u'\n');
  }

  // The user's locale picks the language; the texts come from the built catalogue.
  void speaksTheLocalesLanguage_data() {
    // locale entries are added on top of LANG=C.UTF-8 in startCtl. The rows show the order of
    // priority LC_ALL, then LC_MESSAGES, then LANG, and a language with no catalogue, here French,
    // falls back to English.
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<QString>("helpLine");
    QTest::addColumn<QString>("err");
    const QString germanHelp =
        QStringLiteral("Aufruf: zuvanto-ctl set [--address N] [--compatible on|off] [--switch-time MS]");
    // German messages put the value in German quotes („9“) instead of ASCII double quotes.
    const QString germanErr = QStringLiteral("zuvanto-ctl: --address muss eine Zahl von 1 bis 4 sein, nicht „9“.\n");
    const QString englishHelp =
        QStringLiteral("Usage: zuvanto-ctl set [--address N] [--compatible on|off] [--switch-time MS]");
    const QString englishErr = QStringLiteral("zuvanto-ctl: --address must be a number from 1 to 4, not \"9\".\n");
    QTest::newRow("LANG German") << QStringList{"LANG=de_DE.UTF-8"} << germanHelp << germanErr;
    QTest::newRow("LC_ALL German over LANG English")
        << QStringList{"LANG=en_GB.UTF-8", "LC_ALL=de_AT.UTF-8"} << germanHelp << germanErr;
    QTest::newRow("LC_MESSAGES German over LANG English")
        << QStringList{"LANG=en_GB.UTF-8", "LC_MESSAGES=de_DE.UTF-8"} << germanHelp << germanErr;
    QTest::newRow("LC_MESSAGES English over LANG German")
        << QStringList{"LANG=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8"} << englishHelp << englishErr;
    QTest::newRow("LC_ALL English over LC_MESSAGES German")
        << QStringList{"LC_MESSAGES=de_DE.UTF-8", "LC_ALL=C.UTF-8"} << englishHelp << englishErr;
    QTest::newRow("LANG English") << QStringList{"LANG=en_US.UTF-8"} << englishHelp << englishErr;
    QTest::newRow("LANG French: English") << QStringList{"LANG=fr_FR.UTF-8"} << englishHelp << englishErr;
  }

  // Help is asked for before any box is plugged in, so the help text does not depend on a box. The
  // error run follows with one box present.
  void speaksTheLocalesLanguage() {
    QFETCH(QStringList, locale);
    QFETCH(QString, helpLine);
    QFETCH(QString, err);
    const CtlRun help = ctl({"set", "--help"}, nullptr, locale);
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.out.section(u'\n', 0, 0), helpLine);
    auto box = plugIn({});
    // Address 9 is outside 1 to 4, so the run fails in the chosen language and must not send
    // anything to the box.
    const CtlRun run = ctl({"set", "--address", "9"}, nullptr, locale);
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(box->received(), QByteArray());
  }

  // An argument has one name in each language: the usage line's, also in a German error.
  void germanErrorsNameArgumentsAsTheUsageDoes_data() {
    // usage is the German first help line; err is the German error that must use the same argument
    // name as that line.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QString>("err");
    QTest::newRow("key") << QStringList{"key", "16", "0"}
                         << QStringLiteral("Aufruf: zuvanto-ctl key CHANNEL BUTTON [--hold MS]")
                         << QStringLiteral("zuvanto-ctl: CHANNEL muss eine Zahl von 0 bis 15 sein, nicht „16“.\n");
    // A value that is not a number ("x") gets the same range message as one that is out of range.
    QTest::newRow("ir") << QStringList{"ir", "1", "x"}
                        << QStringLiteral("Aufruf: zuvanto-ctl ir ADDRESS CODE [--hold MS]")
                        << QStringLiteral("zuvanto-ctl: CODE muss eine Zahl von 0 bis 63 sein, nicht „x“.\n");
  }
  void germanErrorsNameArgumentsAsTheUsageDoes() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QFETCH(QString, err);
    const QStringList german{QStringLiteral("LANG=de_DE.UTF-8")};
    // The first argument is the command name, so this asks for that command's German help.
    const CtlRun help = ctl({arguments.first(), "--help"}, nullptr, german);
    QCOMPARE(help.out.section(u'\n', 0, 0), usage);
    auto box = plugIn({});
    const CtlRun run = ctl(arguments, nullptr, german);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(box->received(), QByteArray());
  }

  // --- faulty boxes -----------------------------------------------------------------

  void faultyBoxes_data() {
    // fault selects how the simulated box misbehaves; "none" plugs in no box at all, and "pulled
    // N" unplugs it after N bytes.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    // "silent" and "garbage" both produce the "did not answer" message with exit code 1.
    QTest::newRow("silent") << "silent" << QStringList{"info"} << "zuvanto-ctl: The box on PORT did not answer.\n"
                            << 1 << QString();
    // The list goes on past a box that does not answer, and --json prints only its document.
    QTest::newRow("silent: list") << "silent" << QStringList{"list"} << QString() << 0 << "PORT\tno answer\n";
    QTest::newRow("silent: list --json")
        << "silent" << QStringList{"list", "--json"} << QString() << 0
        << "{\"bootloaders\":[],\"boxes\":[{\"error\":\"The box on PORT did not answer.\",\"port\":\"PORT\","
           "\"state\":\"no answer\"}],\"command\":\"list\",\"result\":\"done\"}\n";
    // The window uses such a box with an empty device text; so does the command line.
    QTest::newRow("no identification: used")
        << "noIdentification" << QStringList{"key", "0", "0"} << QString() << 0 << QString();
    // A box that gives no identification is shown as "(none given)" by info, but as an empty field
    // by list and list --json.
    QTest::newRow("no identification: info")
        << "noIdentification" << QStringList{"info"} << QString() << 0
        << "Port: PORT\nDevice: (none given)\nFirmware: V1.7\nCompatible mode: off\n"
           "Switch time: 1000 ms\n";
    QTest::newRow("no identification: list")
        << "noIdentification" << QStringList{"list"} << QString() << 0 << "PORT\t\tV1.7\n";
    QTest::newRow("no identification: list --json")
        << "noIdentification" << QStringList{"list", "--json"} << QString() << 0
        << "{\"bootloaders\":[],\"boxes\":[{\"device\":\"\",\"firmware\":\"V1.7\",\"firmwareMajor\":1,"
           "\"firmwareMinor\":7,\"port\":\"PORT\",\"state\":\"ready\"}],\"command\":\"list\",\"result\":\"done\"}\n";
    // The box's 8-bit text is the Windows code page 1252, written out as UTF-8.
    QTest::newRow("identification in code page 1252: info")
        << "identification 1252" << QStringList{"info"} << QString() << 0
        << "Port: PORT\nDevice: Zuvanto Emu Ä € „\nFirmware: V1.7\nCompatible mode: off\nSwitch time: 1000 ms\n";
    QTest::newRow("identification in code page 1252: list --json")
        << "identification 1252" << QStringList{"list", "--json"} << QString() << 0
        << "{\"bootloaders\":[],\"boxes\":[{\"device\":\"Zuvanto Emu Ä € „\",\"firmware\":\"V1.7\",\"firmwareMajor\":1,"
           "\"firmwareMinor\":7,\"port\":\"PORT\",\"state\":\"ready\"}],\"command\":\"list\",\"result\":\"done\"}\n";
    // A version that cannot be read is an error with exit code 1, even for a command that would
    // not print the version.
    QTest::newRow("unreadable version")
        << "nonHexVersion" << QStringList{"key", "0", "0"}
        << "zuvanto-ctl: The box on PORT answered wrongly: its firmware version could not be read.\n"
        << 1 << QString();
    QTest::newRow("garbage") << "garbage" << QStringList{"info"} << "zuvanto-ctl: The box on PORT did not answer.\n"
                             << 1 << QString();
    // Unplugged after 5 bytes, which is inside the handshake, so the program reports the loss of
    // the box.
    QTest::newRow("pulled during the handshake")
        << "pulled 5" << QStringList{"info"}
        << "zuvanto-ctl: The connection to the box on PORT was lost: the box was unplugged or stopped working.\n"
        << 1 << QString();
    // Unplugged after 14 bytes, which is past the handshake and into the key's press. The % marks
    // where the system's own error text follows, so only the start of the line is compared.
    QTest::newRow("pulled during a key") << "pulled 14" << QStringList{"key", "1", "1", "--hold", "500"}
                                         << "zuvanto-ctl: The connection to PORT was lost: %\n"
                                         << 1 << QString();
    // Exit code 3 is used when no usable box is found: none plugged in, only one in its
    // bootloader, several without --port, or a --port that does not exist.
    QTest::newRow("no box") << "none" << QStringList{"info"} << "zuvanto-ctl: No Zuvanto box is plugged in.\n"
                            << 3 << QString();
    QTest::newRow("no box to list") << "none" << QStringList{"list"} << "zuvanto-ctl: No Zuvanto box is plugged in.\n"
                                    << 3 << QString();
    // One JSON document, the failure's, and nothing before it.
    QTest::newRow("no box to list --json")
        << "none" << QStringList{"list", "--json"} << "zuvanto-ctl: No Zuvanto box is plugged in.\n"
        << 3
        << "{\"command\":\"list\",\"error\":\"No Zuvanto box is plugged in.\","
           "\"exitCode\":3,\"result\":\"failed\"}\n";
    // Left there by an update that did not finish: the way back is named.
    const QString inBootloader = QStringLiteral(
        "A box waits in its bootloader: its last firmware update did not finish. zuvanto-ctl flash IMAGE writes its "
        "firmware.");
    QTest::newRow("only a box in its bootloader")
        << "bootloader" << QStringList{"info"} << "zuvanto-ctl: " + inBootloader + "\n"
        << 3 << QString();
    QTest::newRow("only a box in its bootloader: key --json")
        << "bootloader" << QStringList{"key", "0", "0", "--json"} << "zuvanto-ctl: " + inBootloader + "\n"
        << 3 << "{\"command\":\"key\",\"error\":\"" + inBootloader + "\",\"exitCode\":3,\"result\":\"failed\"}\n";
    // --port names a device that does not exist, so the opening of the port fails before any box
    // is asked.
    QTest::newRow("no box at the port")
        << "none" << QStringList{"info", "--port", "/dev/pts/nonexistent"}
        << "zuvanto-ctl: The port /dev/pts/nonexistent could not be opened: there is no such port.\n"
        << 3 << QString();
  }

  // Translates the row's fault into BoxSimOptions, plugs the box in unless the fault is "none",
  // runs the program and compares the exit code, stdout and stderr.
  void faultyBoxes() {
    QFETCH(QString, fault);
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    BoxSimOptions options;
    options.silent = fault == u"silent";
    options.noIdentification = fault == u"noIdentification";
    options.nonHexVersion = fault == u"nonHexVersion";
    options.garbage = fault == u"garbage";
    // Set for every row, but it matters only when garbage is on.
    options.garbageIntervalMs = 2;
    if (fault == u"identification 1252") options.identification = "Zuvanto Emu \xC4 \x80 \x84";
    // "pulled 14" becomes 14: the text after the space is the byte count.
    if (fault.startsWith(u"pulled ")) options.unplugAfterBytes = fault.section(u' ', 1).toInt();
    QString port;
    // With "none" port stays empty, so PORT becomes the empty string; the "none" rows do not
    // contain PORT.
    if (fault != u"none") port = plugIn(options)->portName();
    // leaveInBootloader reports failures with QVERIFY, which returns only from that helper, so the
    // check below ends this test as well.
    if (fault == u"bootloader") leaveInBootloader(*boxes.last());
    if (QTest::currentTestFailed()) return;
    const CtlRun run = ctl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, withPort(out, port));
    const QString expected = withPort(err, port);
    if (expected.endsWith(u"%\n")) {  // the system's words end the line
      // chopped(2) removes the "%\n" marker. The text before it must match, and err must still be
      // a single line.
      QVERIFY2(run.err.startsWith(expected.chopped(2)) && run.err.count(u'\n') == 1, qPrintable(run.err));
    } else {
      QCOMPARE(run.err, expected);
    }
  }

  // --- a hold cut short -------------------------------------------------------------

  // A key held when the program is told to end is released before it ends: the box
  // receives the release right after the press, and the exit code names the signal.
  void interruptedHold_data() {
    // press is what the box receives after the handshake for the press. The release "**" is
    // checked separately, after the signal.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("press");
    QTest::addColumn<QString>("out");
    // A 60 s hold means the process can only end within the test's wait if the signal cuts the
    // hold short.
    const QStringList key{"key", "3", "2", "--hold", "60000"};
    QTest::newRow("key, SIGINT") << key << SIGINT << QByteArray("*t\x03\x02") << QString();
    QTest::newRow("key, SIGTERM") << key << SIGTERM << QByteArray("*t\x03\x02") << QString();
    QTest::newRow("key, SIGHUP") << key << SIGHUP << QByteArray("*t\x03\x02") << QString();
    QTest::newRow("infrared key, SIGTERM")
        << QStringList{"ir", "2", "5", "--hold", "60000"} << SIGTERM << QByteArray("*i\x0D\x05") << QString();
    // The extra contact is held for the box's switch time, which interruptedHold sets to 10 s so
    // that it is still held when the signal comes.
    QTest::newRow("extra contact, SIGHUP") << QStringList{"ext"} << SIGHUP << QByteArray("*e") << QString();
    // The JSON exitCode 130 is 128 + SIGINT, the same value the process exits with.
    QTest::newRow("key --json, SIGINT") << key + QStringList{"--json"} << SIGINT << QByteArray("*t\x03\x02")
                                        << "{\"command\":\"key\",\"error\":\"Ended by SIGINT during the hold; the "
                                           "release was sent.\",\"exitCode\":130,\"result\":\"failed\"}\n";
  }

  // Waits for the press, sends the signal, then checks the exit code 128 + signal, the one stderr
  // line, stdout, and that the release followed the press.
  void interruptedHold() {
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QFETCH(QByteArray, press);
    QFETCH(QString, out);
    BoxSimOptions options;
    // The switch time is counted in steps of 100 ms: 100 steps are 10 s.
    options.switchTime = 100;  // 10 s, the longest the extra contact is held
    auto box = plugIn(options);
    QProcess process;
    startCtl(process, arguments);
    // The signal is sent only once the whole press has arrived, so the key is held for certain
    // when the signal comes.
    QVERIFY(box->waitForReceived(int(kHandshake.size() + press.size()), 20000));
    QCOMPARE(box->received(), kHandshake + press);
    // The signal goes to the child process only; this test does not give it a process group of its
    // own.
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(exitCodeOf(process), 128 + signal);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("zuvanto-ctl: Ended by %1 during the hold; the release was sent.\n")
                 .arg(QLatin1String(signal == SIGINT    ? "SIGINT"
                                    : signal == SIGTERM ? "SIGTERM"
                                                        : "SIGHUP")));
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), out);
    // Nothing may come between the press and the release: the release "**" comes right after the
    // press.
    const QByteArray wire = kHandshake + press + "**";
    QCOMPARE(receivedBy(*box, wire), wire);
  }

  // Started under nohup, the program keeps SIGHUP ignored: the hold runs its full time.
  void ignoredHangupKeepsTheHold() {
    // Plugged in with the default options; this test does not set a switch time.
    auto box = plugIn({});
    QProcess process;
    // A signal that is ignored stays ignored across exec, so the program starts with SIGHUP
    // ignored, as it would under nohup.
    process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    startCtl(process, {QStringLiteral("key"), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("--hold"),
                       QStringLiteral("1500")});
    const QByteArray press("*t\x03\x02");
    QVERIFY(box->waitForReceived(int(kHandshake.size() + press.size()), 20000));
    // The SIGHUP is sent during the 1500 ms hold; because it is ignored, the run must end normally
    // with exit code 0.
    QCOMPARE(::kill(pid_t(process.processId()), SIGHUP), 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(exitCodeOf(process), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    const QByteArray wire = kHandshake + press + "**";
    // The release still comes, right after the press, once the full hold is over.
    QCOMPARE(receivedBy(*box, wire), wire);
  }

  // --- several boxes ---------------------------------------------------------------

  void twoBoxes() {
    // The second box differs in identification and version, so the list output can tell the two
    // boxes apart: versionDigits "0109" is shown as V1.9.
    BoxSimOptions second;
    second.identification = "Second box";
    second.versionDigits = "0109";
    auto a = plugIn({}, QStringLiteral("SIM1"));
    auto b = plugIn(second, QStringLiteral("SIM2"));

    // With two boxes and no --port, the program refuses with exit code 3 and names both ports in
    // plugging order.
    CtlRun run = ctl({QStringLiteral("key"), QStringLiteral("1"), QStringLiteral("1")});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, QStringLiteral("zuvanto-ctl: Several boxes are plugged in (%1, %2): choose one with --port.\n")
                          .arg(a->portName(), b->portName()));

    run = ctl({QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(
        run.out,
        QStringLiteral("%1\tZuvanto for EasyWave\tV1.7\n%2\tSecond box\tV1.9\n").arg(a->portName(), b->portName()));

    // Both the failed key run and the list talked to the boxes, so the bytes received are cleared
    // before the targeted run.
    a->clearReceived();
    b->clearReceived();
    run = ctl({QStringLiteral("key"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("--hold"),
               QStringLiteral("0"), QStringLiteral("--port"), b->portName()});
    QCOMPARE(run.exitCode, 0);
    const QByteArray wire = kHandshake + QByteArray("*t\x01\x03**", 6);
    QCOMPARE(receivedBy(*b, wire), wire);
    // The box that was not chosen must receive nothing at all, not even the handshake.
    QCOMPARE(a->received(), QByteArray());
  }

  // Sends the box into its bootloader behind the program's back, as a firmware update
  // that was cut off leaves it.
  void leaveInBootloader(BoxSimulator &box) {
    // The box is first waited for in its serial state, so the "*U" written below reaches a box
    // that is ready to read it.
    QVERIFY(box.waitForState(BoxSimulator::State::Serial, 5000));
    ComPort port;
    port.setPortName(box.portName());
    // The port is opened directly with ComPort, without zuvanto-ctl, so the program under test
    // later finds the box already in its bootloader.
    port.open();
    port.write(QByteArray("*U"));
    port.close();
    QVERIFY(box.waitForState(BoxSimulator::State::Bootloader, 5000));
    // The bootloader is ready to be found only once its files appear in the bus folder; the wait
    // retries for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!SimBus::bootloaderFiles(bus).isEmpty(), 5000);
  }

  // Once the box has moved into its bootloader, list --json must report it under "bootloaders" and
  // no longer under "boxes".
  void bootloaderListed() {
    auto box = plugIn({});
    box->clearReceived();
    leaveInBootloader(*box);
    if (QTest::currentTestFailed()) return;
    const CtlRun run = ctl({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    // The device path is escaped twice: each backslash of the path is doubled in JSON, and each of
    // those again in the C++ literal.
    QCOMPARE(run.out, QStringLiteral("{\"bootloaders\":[{\"device\":\"\\\\\\\\?\\\\USB#VID_03EB&PID_2FE4#SIM1#"
                                     "{a5dcbf10-6530-11d2-901f-00c04fb951ed}\"}],\"boxes\":[],\"command\":\"list\","
                                     "\"result\":\"done\"}\n"));
  }

  // --- a port another program holds ----------------------------------------------------

  void busyPort_data() {
    // Chooses how the port is held: by a ComPort, or only by a raw descriptor with TIOCEXCL.
    QTest::addColumn<bool>("exclusiveOnly");
    // The configurator window holds the port as this program does (lock file and
    // TIOCEXCL), which keeps out root as well.
    QTest::newRow("held by the window's port layer") << false;
    // A program that only sets TIOCEXCL keeps out everyone but root, so the box's
    // user runs the command here.
    QTest::newRow("held with TIOCEXCL alone, user without root") << true;
  }

  // Holds the port, runs ext, and requires exit code 4, the "another program is using it" message
  // and no byte at the box.
  void busyPort() {
    QFETCH(bool, exclusiveOnly);
    auto box = plugIn({});
    const QString name = box->portName();
    ComPort window;
    int fd = -1;
    const passwd *user = nullptr;
    if (exclusiveOnly) {
      // Running as "nobody" requires the test itself to run with the privilege to switch users, as
      // startCtl does in its child.
      user = ::getpwnam("nobody");
      QVERIFY(user);
      // The device and the folders above it are made reachable for nobody, so the run fails
      // because of TIOCEXCL rather than because of missing permissions.
      QVERIFY(::chmod(QFile::encodeName(name).constData(), 0666) == 0);
      QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
      QVERIFY(::chmod(QFile::encodeName(bus).constData(), 0755) == 0);
      // O_NOCTTY keeps the port from becoming the test's controlling terminal; TIOCEXCL then
      // blocks any further open by a non-root user.
      fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_NOCTTY);
      QVERIFY(fd >= 0);
      QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
    } else {
      // The ComPort lives until the end of this slot, so it holds the port for the whole run.
      window.setPortName(name);
      window.open();
    }
    box->clearReceived();
    const CtlRun run = ctl({QStringLiteral("ext")}, user);
    // The descriptor is closed right after the run, before the checks, so a failed check cannot
    // leave the port held.
    if (fd >= 0) ::close(fd);
    QCOMPARE(run.err,
             QStringLiteral("zuvanto-ctl: The port %1 could not be opened: another program is using it.\n").arg(name));
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(box->received(), QByteArray());
  }

  // --- the firmware update ----------------------------------------------------------------

  // The stand-in for dfu-programmer in the user's firmware folder.
  void installFlasher(bool writeError) {
    // The folder lies below the HOME that startCtl sets, inside the temporary root.
    const QString folder = root.filePath(QStringLiteral("home/Documents/Zuvanto Configurator/FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    FlasherStandInOptions flasher;
    flasher.writeError = writeError;
    flasher.program = builtProgramDir() + QStringLiteral("/zuvanto-flasher-sim");
    QString error;
    // installFlasherStandIn returns an empty result on failure, with the reason in error.
    QVERIFY2(!installFlasherStandIn(folder, bus, flasher, &error).isEmpty(), qPrintable(error));
  }

  // The image of firmware V1.9 (by its name) that initTestCase wrote.
  QString newImage() const { return root.filePath(QStringLiteral("Zuvanto for EasyWave V1.09.hex")); }

  void flash_data() {
    QTest::addColumn<bool>("inBootloader");  // the box waits in its bootloader before
    QTest::addColumn<bool>("writeError");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("flashLog");
    // With the box started in serial mode, the program sends "*U" to reach the bootloader and,
    // after writing, talks to the box again.
    QTest::addColumn<QByteArray>("wire");  // what the box receives, up to its return's handshake
    const QString writeFailed =
        QStringLiteral("zuvanto-ctl: Writing the firmware failed. Memory write error, use debug for more info.\n");
    // Both the successful write and the write error end with "launch", so the box returns to its
    // firmware either way.
    QTest::newRow("written") << false << false << 0 << QString() << QStringList{"flash IMAGE", "launch"}
                             << kHandshake + "*U" + kHandshake;
    QTest::newRow("write error") << false << true << 1 << writeFailed << QStringList{"failed IMAGE", "launch"}
                                 << kHandshake + "*U" + kHandshake;
    // Written as it waits, without "*U": the box is first heard of at its return.
    QTest::newRow("from the bootloader") << true << false << 0 << QString() << QStringList{"flash IMAGE", "launch"}
                                         << kHandshake;
    QTest::newRow("from the bootloader, write error")
        << true << true << 1 << writeFailed << QStringList{"failed IMAGE", "launch"} << kHandshake;
  }

  // Flashes the V1.9 image and checks stderr, the exit code, the flasher's log, the box's return
  // to serial mode and the bytes on the wire.
  void flash() {
    QFETCH(bool, inBootloader);
    QFETCH(bool, writeError);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QStringList, flashLog);
    QFETCH(QByteArray, wire);
    // installFlasher reports failures with QVERIFY, which returns only from the helper, so the
    // test checks for a failure itself and stops.
    installFlasher(writeError);
    if (QTest::currentTestFailed()) return;
    const QString image = newImage();
    auto box = plugIn({});
    if (inBootloader) leaveInBootloader(*box);
    if (QTest::currentTestFailed()) return;
    // Clears what the box received so far, including the bytes of leaveInBootloader, so the wire
    // check covers only this run.
    box->clearReceived();

    const CtlRun run = ctl({QStringLiteral("flash"), image});
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(box->flashLog(), flashLog.replaceInStrings(QStringLiteral("IMAGE"), image));
    // The box must be back in serial mode within 10 s, on success and also after a write error.
    QVERIFY(box->waitForState(BoxSimulator::State::Serial, 10000));
    // Only a successful run reports the new version, read back from the returned box.
    if (exitCode == 0)
      QVERIFY2(run.out.endsWith(QStringLiteral("\nThe box is back at %1 with firmware V1.9.\n").arg(box->portName())),
               qPrintable(run.out));
    // A box already in its bootloader is not waited for.
    QCOMPARE(run.out.startsWith(QStringLiteral("Waiting for device .")), !inBootloader);
    // "Writing ROM." appears in every row, also after a write error.
    QVERIFY2(run.out.contains(QStringLiteral("Writing ROM.\n")), qPrintable(run.out));
    QCOMPARE(receivedBy(*box, wire), wire);
  }

  // --- a firmware update cut short ------------------------------------------------------

  // Once the box was sent to its bootloader, an update told to end, or whose reader of
  // standard output went away (zuvanto-ctl flash IMAGE | head -1), goes on to the box's
  // return: cut off, it would leave the box there. Only then does the program end, with
  // the signal's exit code.
  void interruptedFlash_data() {
    // When signal is 0, no signal is sent; this row tests only the reader that went away.
    QTest::addColumn<int>("signal");           // 0: none
    QTest::addColumn<bool>("toGroup");         // to the program's process group, as a terminal's Ctrl+C
    QTest::addColumn<bool>("readerGone");      // the reader of standard output leaves first
    QTest::addColumn<QStringList>("options");  // after "flash IMAGE"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");  // PORT: where the box came back
    // The progress of a pipe has a single "Waiting for device ." line, without the dots of a
    // terminal.
    QTest::addColumn<QString>("out");  // without the bootloader wait's dots; null when the reader left
    const QString notice = QStringLiteral(
        "zuvanto-ctl: %1 received: the firmware update finishes first, so that the box is not left in its "
        "bootloader.\n");
    const QString ended = QStringLiteral(
        "zuvanto-ctl: Ended by %1 after the firmware update; the box is back at PORT with firmware V1.9.\n");
    const QString lost = QStringLiteral("zuvanto-ctl: The output could not be written; it is incomplete.\n");
    // 0x10 bytes is the single 16-byte record of the image written by initTestCase.
    const QString progress = QStringLiteral(
        "Waiting for device .\nWriting ROM.\n0%                            100%  Programming 0x10 bytes...\n"
        "[>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>]  Success\n0x10 bytes written into 0x8000 bytes memory (0.05%).\n"
        "Exit code 0.\nReset....\nThe box is back at PORT with firmware V1.9.\n");
    QTest::newRow("SIGTERM") << SIGTERM << false << false << QStringList{} << 128 + SIGTERM
                             << notice.arg("SIGTERM") + ended.arg("SIGTERM") << progress;
    QTest::newRow("SIGINT to the process group, as Ctrl+C sends it")
        << SIGINT << true << false << QStringList{} << 128 + SIGINT << notice.arg("SIGINT") + ended.arg("SIGINT")
        << progress;
    QTest::newRow("SIGHUP") << SIGHUP << false << false << QStringList{} << 128 + SIGHUP
                            << notice.arg("SIGHUP") + ended.arg("SIGHUP") << progress;
    // 143 is 128 + SIGTERM, the same value as the process's exit code.
    QTest::newRow("SIGTERM --json") << SIGTERM << false << false << QStringList{"--json"} << 128 + SIGTERM
                                    << notice.arg("SIGTERM") + ended.arg("SIGTERM")
                                    << "{\"command\":\"flash\",\"error\":\"Ended by SIGTERM after the firmware "
                                       "update; the box is back at PORT with firmware V1.9.\",\"exitCode\":143,"
                                       "\"result\":\"failed\"}\n";
    // SIGPIPE at the next write would have ended it.
    QTest::newRow("reader gone") << 0 << false << true << QStringList{} << 5 << lost << QString();
    // The notice and the "ended" message come first; the lost-output line is written at the end.
    QTest::newRow("reader gone, then SIGTERM") << SIGTERM << false << true << QStringList{} << 128 + SIGTERM
                                               << notice.arg("SIGTERM") + ended.arg("SIGTERM") + lost << QString();
  }

  // Starts a flash, waits until "*U" has reached the box, then closes the reader, sends a signal,
  // or both, and requires the update to finish before the program ends.
  void interruptedFlash() {
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
    QFETCH(bool, readerGone);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QString, out);
    installFlasher(false);
    if (QTest::currentTestFailed()) return;
    auto box = plugIn({});
    // Standard output is a pipe of its own when its reader is to leave, as head -1 leaves.
    int reader[2] = {-1, -1};
    // O_CLOEXEC keeps the test's own ends of the pipe out of the child; only the write end that
    // the modifier duplicates onto stdout passes through exec.
    if (readerGone) QCOMPARE(::pipe2(reader, O_CLOEXEC), 0);
    const int writeEnd = reader[1];
    QProcess process;
    // A process group of its own, as a shell gives a command; SIGPIPE as a shell leaves it.
    process.setChildProcessModifier([writeEnd] {
      ::setpgid(0, 0);
      ::signal(SIGPIPE, SIG_DFL);
      // dup2 replaces the stdout that QProcess set up, so readAllStandardOutput stays empty in
      // these rows, and out is not compared for them.
      if (writeEnd >= 0) ::dup2(writeEnd, STDOUT_FILENO);
    });
    startCtl(process, QStringList{QStringLiteral("flash"), newImage()} + options);
    // The parent's copy of the write end is closed, so the child is the only writer left.
    if (readerGone) ::close(reader[1]);
    const QByteArray bootloaderCommand = kHandshake + "*U";
    // Nothing is done before "*U" has arrived, because only from then on would cutting the program
    // short leave the box in its bootloader.
    QVERIFY(box->waitForReceived(int(bootloaderCommand.size()), 20000));
    QCOMPARE(box->received(), bootloaderCommand);
    // Closing the read end now makes the child's next write to stdout fail.
    if (readerGone) ::close(reader[0]);
    // -pid targets the process group whose id is the child's pid, as setpgid(0, 0) made it.
    if (signal != 0) QCOMPARE(::kill(toGroup ? -pid_t(process.processId()) : pid_t(process.processId()), signal), 0);
    // The wait is 120 s, since the update has to finish completely before the program exits.
    QVERIFY(process.waitForFinished(120000));

    QCOMPARE(exitCodeOf(process), exitCode);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), withPort(err, box->portName()));
    // Compared only when stdout still belongs to QProcess; otherwise it went to the closed pipe.
    if (!readerGone)
      // Into a pipe each step is one line: the wait's dots are for a terminal only.
      QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), withPort(out, box->portName()));
    // The write and the launch are both in the flasher's log, so the signal did not cut the update
    // short.
    QCOMPARE(box->flashLog(), (QStringList{QStringLiteral("flash ") + newImage(), QStringLiteral("launch")}));
    const QByteArray wire = bootloaderCommand + kHandshake;
    // The handshake after "*U" shows that the program talked to the box again after its return.
    QCOMPARE(receivedBy(*box, wire), wire);
    // The box is back, and usable, with the new firmware.
    const CtlRun info = ctl({QStringLiteral("info")});
    QCOMPARE(info.out, withPort(QStringLiteral("Port: PORT\nDevice: Zuvanto for EasyWave\nFirmware: V1.9\n"
                                               "Compatible mode: off\nSwitch time: 1000 ms\n"),
                                box->portName()));
    QCOMPARE(info.exitCode, 0);
  }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication rather than a GUI application and runs every test
// slot of TestCtl.
QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
