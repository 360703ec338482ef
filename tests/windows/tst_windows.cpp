// The Windows back ends against the real system (under Wine on the build machine):
// the USB watcher's hidden window, the SetupAPI port lister, the folders, the file
// checks of the settings store, the flasher runner, the installer start, and
// zuvanto-ctl.exe's text on a console and redirected.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <windows.h>
#include <dbt.h>

#include "fileidentity.h"
#include "systemplatform.h"
#include "devicenotify_windows.h"
#include "portenumerator.h"
#include "portlister.h"
#include "usbidentity.h"
#include "ptyrunner.h"
#include "installerstart_windows.h"
#include "signalnote.h"

namespace {

// A device-change record as the system lays it out: size, type, reserved, then the
// type's own part.
QByteArray record(quint32 type, const QByteArray &body, qint64 sizeField = -1) {
  QByteArray bytes(12, '\0');
  bytes.append(body);
  qToLittleEndian<quint32>(quint32(sizeField < 0 ? bytes.size() : sizeField), bytes.data());
  qToLittleEndian<quint32>(type, bytes.data() + 4);
  return bytes;
}

QByteArray utf16z(const QString &text) {
  return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

QByteArray interfaceRecord(const QString &path) {
  return record(DBT_DEVTYP_DEVICEINTERFACE, QByteArray(16, '\x11') + utf16z(path));
}
QByteArray portRecord(const QString &name) { return record(DBT_DEVTYP_PORT, utf16z(name)); }

QString nativeFolder(const QString &environmentName) {
  return QDir::fromNativeSeparators(qEnvironmentVariable(qPrintable(environmentName)));
}

// The child modes of this program, run by the flasher runner tests.
int runChild(int argc, char **argv) {
  const QByteArray mode = argv[1];
  if (mode == "--child-print") {
    // What a flasher prints: a line, a redrawn line, and the closing word; stdout
    // and stderr both, in text mode, so lines end in CR LF as on a console.
    std::fputs("Checking memory...\n", stdout);
    std::fflush(stdout);
    std::fputs("[>>>>      ]\r[>>>>>>>>>>] Success\n", stderr);
    std::fflush(stderr);
    return argc > 2 ? std::atoi(argv[2]) : 0;
  }
  if (mode == "--child-hang") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "--child-folder") {
    std::fputs(qPrintable(QDir::currentPath() + QLatin1Char('\n')), stdout);
    return 0;
  }
  return 99;
}

// zuvanto-ctl.exe of this build, beside this program, with the catalogues.
QString builtCtl() { return QCoreApplication::applicationDirPath() + QStringLiteral("/zuvanto-ctl.exe"); }

// Wine gives a program the locale that LANG names.
QProcessEnvironment germanEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
  return environment;
}

// zuvanto-ctl's German text without a box: a port that does not exist, told as a line
// on standard error and, asked for, as the JSON document on standard output.
void addGermanTextRows() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  const QString error = QStringLiteral(
      "zuvanto-ctl: Die Schnittstelle COM9 konnte nicht geöffnet werden: Diese Schnittstelle gibt es nicht.\n");
  QTest::newRow("error") << QStringList{"--port", "COM9", "info"} << QString() << error;
  QTest::newRow("error and its JSON document")
      << QStringList{"--port", "COM9", "info", "--json"}
      << QStringLiteral(
             "{\"command\":\"info\",\"error\":\"Die Schnittstelle COM9 konnte nicht geöffnet werden: "
             "Diese Schnittstelle gibt es nicht.\",\"exitCode\":3,\"result\":\"failed\"}\n")
      << error;
}

// What the console shows from its top down to the cursor, a line for each row.
QString shownOnConsole(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return QStringLiteral("(the console cannot be read)");
  QStringList rows;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    const SHORT cells = row < info.dwCursorPosition.Y ? info.dwSize.X : info.dwCursorPosition.X;
    std::vector<wchar_t> text(std::size_t(cells) + 1);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, text.data(), DWORD(cells), COORD{0, row}, &read);
    rows << QString::fromWCharArray(text.data(), int(read));
    // A row above the cursor was left by a line end: the rest of it is empty cells.
    if (row < info.dwCursorPosition.Y) {
      while (rows.last().endsWith(u' ')) rows.last().chop(1);
    }
  }
  return rows.join(u'\n');
}

// What reached the handler behind the note: the key the note let through.
constexpr DWORD NoKey = ~DWORD(0);
std::atomic<DWORD> keyPassedOn{NoKey};

BOOL WINAPI takeKeyPassedOn(DWORD event) {
  keyPassedOn = event;
  return TRUE;
}

// Sends the key to this program's console. Where the console refuses (Wine 8 sends no
// Ctrl+Break), the key comes as the console delivers it: on a thread of the program
// that runs kernelbase's CtrlRoutine, which calls the handlers and ends the program
// when none of them takes the key.
bool pressConsoleKey(DWORD event) {
  if (GenerateConsoleCtrlEvent(event, 0)) return true;
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  if (!found) return false;
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(found));
  const HANDLE thread = CreateThread(nullptr, 0, routine, reinterpret_cast<void *>(quintptr(event)), 0, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

QByteArray contentsOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

}  // namespace

class TestWindows : public QObject {
  Q_OBJECT

 private slots:
  void deviceNotifications_data();
  void deviceNotifications();
  void deviceNotificationsOfOtherKinds();
  void portListing();
  void folders();
  void fileIdentity();
  void flasherRuns_data();
  void flasherRuns();
  void flasherRunFailures_data();
  void flasherRunFailures();
  void flasherRunLimits();
  void installerStart();
  void ctlGermanTextOnAConsole_data();
  void ctlGermanTextOnAConsole();
  void ctlGermanTextRedirected_data();
  void ctlGermanTextRedirected();
  void ctlWrongUsage_data();
  void ctlWrongUsage();
  void ctlExitCodesHelp();
  void consoleKeysNoted_data();
  void consoleKeysNoted();
};

void TestWindows::deviceNotifications_data() {
  QTest::addColumn<quintptr>("code");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("expected");  // "arrival: text", "removal: text"

  const QString box = QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#1234#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  QTest::newRow("device arrival") << quintptr(DBT_DEVICEARRIVAL) << interfaceRecord(box) << "arrival: " + box;
  QTest::newRow("device removal") << quintptr(DBT_DEVICEREMOVECOMPLETE) << interfaceRecord(box) << "removal: " + box;
  QTest::newRow("port arrival") << quintptr(DBT_DEVICEARRIVAL) << portRecord("COM7") << "arrival: COM7";
  QTest::newRow("port removal") << quintptr(DBT_DEVICEREMOVECOMPLETE) << portRecord("COM12") << "removal: COM12";
  // The record's own size ends the name even where more bytes follow it.
  QTest::newRow("name cut by the size field")
      << quintptr(DBT_DEVICEARRIVAL) << record(DBT_DEVTYP_PORT, utf16z("COM7"), 12 + 4) << "arrival: CO";
}

// Messages sent to the watcher's real hidden window reach the program as changes.
void TestWindows::deviceNotifications() {
  QFETCH(quintptr, code);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, expected);
  DeviceNotificationBackend backend;
  QVERIFY(backend.window() != 0);
  QVERIFY(backend.registered());
  QStringList seen;
  backend.setSink([&seen](UsbChange change, const QString &text) {
    seen << (change == UsbChange::Arrival ? "arrival: " : "removal: ") + text;
  });
  const LRESULT answer =
      SendMessageW(HWND(backend.window()), WM_DEVICECHANGE, WPARAM(code), reinterpret_cast<LPARAM>(bytes.constData()));
  QCOMPARE(answer, LRESULT(TRUE));
  QCOMPARE(seen, QStringList{expected});
}

void TestWindows::deviceNotificationsOfOtherKinds() {
  DeviceNotificationBackend backend;
  QStringList seen;
  backend.setSink([&seen](UsbChange, const QString &text) { seen << text; });
  const HWND window = HWND(backend.window());
  const QByteArray volume = record(DBT_DEVTYP_VOLUME, QByteArray(8, '\0'));
  const QByteArray port = portRecord("COM3");
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(volume.constData()));
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(port.constData()));
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  const QByteArray shortRecord = record(DBT_DEVTYP_PORT, QByteArray(), 8);
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(shortRecord.constData()));
  QCOMPARE(seen, QStringList());
}

// The lister against what the system reports to Qt's own port enumeration: every
// serial port, sorted; the present ports of the serial-port class among them; no box
// plugged in.
void TestWindows::portListing() {
  const std::shared_ptr<PortEnumerator> ports = makeSystemPortEnumerator();
  QStringList expected;
  for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) expected << port.portName();
  sortPortNames(expected);
  QVERIFY(!expected.isEmpty());
  const std::optional<QStringList> all = ports->allSerialPorts();
  QVERIFY(all.has_value());
  QCOMPARE(*all, expected);

  const QStringList everyClassPort = listComPortsByHardwareId(QString(), *ports);
  for (const QString &name : everyClassPort) QVERIFY2(all->contains(name), qPrintable(name));
  QCOMPARE(listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *ports), QStringList());
}

void TestWindows::folders() {
  const Platform platform = systemPlatform();
  QCOMPARE(platform.configFile, nativeFolder("APPDATA") + "/Zuvanto Configurator/Config.ini");
  QCOMPARE(platform.documentsDir, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  QVERIFY(!platform.documentsDir.isEmpty());
  QCOMPARE(platform.programDir, QCoreApplication::applicationDirPath());
  QVERIFY(platform.ports);
  QVERIFY(platform.makeUsbBackend);
  QVERIFY(platform.makeUsbBackend() != nullptr);
  QVERIFY(platform.startInstaller);
  QVERIFY(platform.networkDisconnected);
  // The system reports Windows 10 (Wine's default): the box's ports are listed by id.
  QVERIFY(platform.hardwareIdListing);
}

void TestWindows::fileIdentity() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath("Config.ini");
  QCOMPARE(identityOf(path), FileIdentity());
  QVERIFY(QFile(path).open(QIODevice::WriteOnly));
  const FileIdentity empty = identityOf(path);
  QVERIFY(empty.exists && empty.regular);
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write("[Application]\r\nLanguage=de\r\n");
  }
  const FileIdentity written = identityOf(path);
  QVERIFY(!(written == empty));
  QCOMPARE(identityOf(path), written);

  QFile file;
  QString error;
  QCOMPARE(openRegularFile(path, file, &error), RegularOpen::Opened);
  QCOMPARE(file.readAll(), QByteArray("[Application]\r\nLanguage=de\r\n"));
  QFile folder;
  QVERIFY(openRegularFile(dir.path(), folder, &error) != RegularOpen::Opened);
  const FileIdentity folderIdentity = identityOf(dir.path());
  QVERIFY(folderIdentity.exists && !folderIdentity.regular);

  file.close();
  removeOwnRegularFile(dir.path());
  QVERIFY(QFileInfo(dir.path()).isDir());
  removeOwnRegularFile(path);
  QVERIFY(!QFileInfo::exists(path));
}

void TestWindows::flasherRuns_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::newRow("success") << QStringList{"--child-print"} << 0;
  QTest::newRow("failure code") << QStringList{"--child-print", "3"} << 3;
}

// The runner hands on both channels with the console's line breaks turned into "\n".
void TestWindows::flasherRuns() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  const PtyRunResult run = runInPty(QCoreApplication::applicationFilePath(), arguments, QString(), 60000);
  QVERIFY2(run.started, qPrintable(run.error));
  QCOMPARE(run.output, QStringLiteral("Checking memory...\n[>>>>      ]\r[>>>>>>>>>>] Success\n"));
  QCOMPARE(run.exitCode, exitCode);
  QVERIFY(!run.crashed);
  QVERIFY(!run.timedOut);
}

void TestWindows::flasherRunFailures_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("error");
  const QString self = QCoreApplication::applicationFilePath();
  QTest::newRow("missing program") << "C:/nowhere/dfu-programmer.exe" << QString()
                                   << "C:/nowhere/dfu-programmer.exe: program not found";
  QTest::newRow("missing folder") << self << "C:/nowhere"
                                  << self + ": working folder C:/nowhere: " + qt_error_string(ERROR_PATH_NOT_FOUND);
}

void TestWindows::flasherRunFailures() {
  QFETCH(QString, program);
  QFETCH(QString, folder);
  QFETCH(QString, error);
  const PtyRunResult run = runInPty(program, {"--child-print"}, folder, 60000);
  QVERIFY(!run.started);
  QCOMPARE(run.error, error);
  QCOMPARE(run.output, QString());
}

// The run happens in the firmware folder, and one that overstays its limit is ended.
void TestWindows::flasherRunLimits() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString self = QCoreApplication::applicationFilePath();
  const PtyRunResult inFolder = runInPty(self, {"--child-folder"}, dir.path(), 60000);
  QVERIFY2(inFolder.started, qPrintable(inFolder.error));
  QCOMPARE(inFolder.output, QDir(dir.path()).canonicalPath() + "\n");
  QCOMPARE(inFolder.exitCode, 0);

  const PtyRunResult hung = runInPty(self, {"--child-hang"}, QString(), 500);
  QVERIFY(hung.started);
  QVERIFY(hung.timedOut);
  QVERIFY(!hung.crashed);
  QCOMPARE(hung.exitCode, -1);
  QCOMPARE(hung.output, QString());
}

void TestWindows::installerStart() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString marker = dir.filePath("started.txt");
  const QString installer = dir.filePath("Zuvanto.exe1234.cmd");
  QFile script(installer);
  QVERIFY(script.open(QIODevice::WriteOnly));
  script.write("@echo started> \"" + QDir::toNativeSeparators(marker).toLocal8Bit() + "\"\r\n");
  script.close();
  QVERIFY(startInstallerThroughShell(installer));
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 60000);
  QTRY_COMPARE_WITH_TIMEOUT(QFile(marker).size(), qint64(9), 60000);
  QFile result(marker);
  QVERIFY(result.open(QIODevice::ReadOnly));
  QCOMPARE(result.readAll(), QByteArray("started\r\n"));
  QVERIFY(!startInstallerThroughShell(dir.filePath("missing.exe")));
}

void TestWindows::ctlGermanTextOnAConsole_data() { addGermanTextRows(); }

// zuvanto-ctl.exe, run in German on a console of code page 850 as cmd.exe gives it in
// much of Europe: the console shows its text as written (the output first, as the
// program writes it out first) and keeps its code page.
void TestWindows::ctlGermanTextOnAConsole() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, out);
  QFETCH(QString, err);
  FreeConsole();
  if (!AllocConsole()) QSKIP("No console can be made here.");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  QVERIFY(console != INVALID_HANDLE_VALUE);
  QVERIFY(SetConsoleOutputCP(850));
  QVERIFY(SetConsoleScreenBufferSize(console, COORD{400, 100}));  // no line wraps
  QProcess ctl;
  ctl.setProcessEnvironment(germanEnvironment());
  ctl.setCreateProcessArgumentsModifier([console](QProcess::CreateProcessArguments *args) {
    args->flags &= ~DWORD(CREATE_NO_WINDOW);  // the child shares this console
    args->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
    args->startupInfo->hStdOutput = console;
    args->startupInfo->hStdError = console;
  });
  ctl.start(builtCtl(), arguments);
  const bool finished = ctl.waitForFinished(60000);
  const QString shown = shownOnConsole(console);
  const UINT codePageAfter = GetConsoleOutputCP();
  CloseHandle(console);
  FreeConsole();
  QVERIFY(finished);
  QCOMPARE(ctl.exitCode(), 3);
  QCOMPARE(shown, out + err);
  QCOMPARE(codePageAfter, UINT(850));
}

void TestWindows::ctlGermanTextRedirected_data() { addGermanTextRows(); }

// Into a pipe or a file the same text arrives as UTF-8, with Windows' line ends.
void TestWindows::ctlGermanTextRedirected() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, out);
  QFETCH(QString, err);
  const auto bytes = [](QString text) { return text.replace(u'\n', QStringLiteral("\r\n")).toUtf8(); };
  QProcess throughPipes;
  throughPipes.setProcessEnvironment(germanEnvironment());
  throughPipes.start(builtCtl(), arguments);
  QVERIFY(throughPipes.waitForFinished(60000));
  QCOMPARE(throughPipes.exitCode(), 3);
  QCOMPARE(throughPipes.readAllStandardOutput(), bytes(out));
  QCOMPARE(throughPipes.readAllStandardError(), bytes(err));

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QProcess intoFiles;
  intoFiles.setProcessEnvironment(germanEnvironment());
  intoFiles.setStandardOutputFile(dir.filePath("out.txt"));
  intoFiles.setStandardErrorFile(dir.filePath("err.txt"));
  intoFiles.start(builtCtl(), arguments);
  QVERIFY(intoFiles.waitForFinished(60000));
  QCOMPARE(intoFiles.exitCode(), 3);
  QCOMPARE(contentsOf(dir.filePath("out.txt")), bytes(out));
  QCOMPARE(contentsOf(dir.filePath("err.txt")), bytes(err));
}

void TestWindows::ctlWrongUsage_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("err");
  const QString unknown = QStringLiteral("zuvanto-ctl: Unknown command blink; see zuvanto-ctl --help.\n");
  QTest::newRow("unknown command --help") << QStringList{"blink", "--help"} << unknown;
  QTest::newRow("bridge without broker")
      << QStringList{"bridge"}
      << QStringLiteral("zuvanto-ctl: No broker given: use --broker or broker = in the configuration file.\n");
}

void TestWindows::ctlWrongUsage() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, err);
  QProcess ctl;
  ctl.start(builtCtl(), arguments);
  QVERIFY(ctl.waitForFinished(60000));
  QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()).remove(u'\r'), err);
  QCOMPARE(ctl.readAllStandardOutput(), QByteArray());
  QCOMPARE(ctl.exitCode(), 2);
}

// The help names what the console's keys do, as consoleKeysNoted shows them.
void TestWindows::ctlExitCodesHelp() {
  QProcess ctl;
  ctl.start(builtCtl(), {"--help"});
  QVERIFY(ctl.waitForFinished(60000));
  QCOMPARE(ctl.exitCode(), 0);
  const QStringList lines = QString::fromUtf8(ctl.readAllStandardOutput()).remove(u'\r').split(u'\n');
  const QStringList exitCodes = lines.filter(QRegularExpression(QStringLiteral("^Exit codes: ")));
  QCOMPARE(exitCodes,
           QStringList{"Exit codes: 0 done, 1 the box answered wrongly or not at all, 2 wrong usage, 3 no box found or "
                       "several and no --port, 4 the port is busy, 5 the output could not be written, 130 Ctrl+C and "
                       "149 Ctrl+Break while a key was held (the key released) or during a firmware update (which "
                       "finishes first); at any other time both end the program at once."});
}

void TestWindows::consoleKeysNoted_data() {
  QTest::addColumn<uint>("event");
  QTest::addColumn<int>("signal");
  QTest::addColumn<QString>("name");
  QTest::newRow("Ctrl+C") << uint(CTRL_C_EVENT) << SIGINT << "Ctrl+C";
  QTest::newRow("Ctrl+Break") << uint(CTRL_BREAK_EVENT) << SIGBREAK << "Ctrl+Break";
}

// While zuvanto-ctl holds a key or updates the firmware, the console's keys are noted
// instead of ending the program. A key the note does not take goes on to the handler
// the test puts before it, in the place of the system's, which would end this program
// (under Wine with exit code 0, as if it had passed).
void TestWindows::consoleKeysNoted() {
  QFETCH(uint, event);
  QFETCH(int, signal);
  QFETCH(QString, name);
  FreeConsole();
  if (!AllocConsole()) QSKIP("No console can be made here.");
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C on, however this program was started
  keyPassedOn = NoKey;
  SetConsoleCtrlHandler(takeKeyPassedOn, TRUE);
  bool pressed = false;
  int received = 0;
  {
    const SignalNote note;
    pressed = pressConsoleKey(DWORD(event));
    QTRY_VERIFY_WITH_TIMEOUT(!pressed || note.received() != 0 || keyPassedOn != NoKey, 60000);
    received = note.received();
  }
  SetConsoleCtrlHandler(takeKeyPassedOn, FALSE);
  FreeConsole();
  QVERIFY(pressed);
  QCOMPARE(keyPassedOn.load(), NoKey);
  QCOMPARE(received, signal);
  QCOMPARE(QString::fromLatin1(SignalNote::name(received)), name);
}

int main(int argc, char **argv) {
  if (argc > 1 && std::strncmp(argv[1], "--child-", 8) == 0) return runChild(argc, argv);
  QCoreApplication app(argc, argv);
  TestWindows test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_windows.moc"
