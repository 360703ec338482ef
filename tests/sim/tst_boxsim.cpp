// The simulated box and the flasher stand-in, driven from outside as the program
// meets them: plain POSIX I/O on the pseudo-terminal, real files in a bus folder,
// the stand-in run as a real child process in a pseudo-terminal and through a pipe.
#include "boxsimulator.h"
#include "flasherstandin.h"
#include "simbus.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kBound = 10000;  // generous: only turns a hang into a failure

// The far end of the simulated box, as a serial program sees it.
class Port {
 public:
  explicit Port(const QString &path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd >= 0) {
      termios t{};
      ::tcgetattr(m_fd, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(m_fd, TCSANOW, &t);
    }
  }
  ~Port() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool isOpen() const { return m_fd >= 0; }
  void write(const QByteArray &bytes) const {
    QCOMPARE_GE(::write(m_fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
  }
  // Reads until n bytes came, the port hung up, or timeoutMs passed.
  QByteArray read(int n, int timeoutMs = kBound) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < n && !m_hungUp) {
      const qint64 left = timeoutMs - t.elapsed();
      if (left <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      char buf[4096];
      const ssize_t r = ::read(m_fd, buf, size_t(std::min<qsizetype>(n - got.size(), sizeof buf)));
      if (r > 0)
        got.append(buf, int(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        m_hungUp = true;
    }
    return got;
  }
  // True once the port reports the hang-up of a pulled plug (bytes before it are dropped).
  bool waitForHangUp(int timeoutMs = kBound) {
    read(1 << 30, timeoutMs);
    return m_hungUp;
  }

 private:
  int m_fd = -1;
  bool m_hungUp = false;
};

QString standInProgram() {
  const QString dir = builtProgramDir().isEmpty() ? QCoreApplication::applicationDirPath() : builtProgramDir();
  return QDir(dir).filePath(QStringLiteral("zuvanto-flasher-sim"));
}

QString boxSimPath() {
  const QString dir = builtProgramDir().isEmpty() ? QCoreApplication::applicationDirPath() : builtProgramDir();
  return QDir(dir).filePath(QStringLiteral("zuvanto-box-sim"));
}

bool waitFor(const std::function<bool()> &cond, int timeoutMs = kBound) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(10);
  }
  return true;
}

struct Run {
  int exitCode = -1;
  QByteArray output;          // standard error (and output) as the reader got it
  QByteArray standardOutput;  // pipe runs only
  int pieces = 0;             // reads that delivered part of the progress bar
};

// Runs a program with its standard error on a pipe.
Run runPiped(const QString &program, const QStringList &args, const QString &dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(program, args);
  Run r;
  if (!p.waitForFinished(kBound * 3)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.output = p.readAllStandardError();
  r.standardOutput = p.readAllStandardOutput();
  return r;
}

// Runs a program on a pseudo-terminal, as on a console.
Run runOnConsole(const QString &program, const QStringList &args, const QString &dir) {
  QList<QByteArray> argStore{QFile::encodeName(program)};
  for (const QString &a : args) argStore << a.toLocal8Bit();
  std::vector<char *> argv;
  for (QByteArray &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const QByteArray cwd = QFile::encodeName(dir);

  Run r;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (::chdir(cwd.constData()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  QElapsedTimer t;
  t.start();
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      if (t.elapsed() > kBound * 3) {
        ::kill(pid, SIGKILL);
        break;
      }
      continue;
    }
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the child closed its end
    const QByteArray piece(buf, int(n));
    if (piece.contains('>')) ++r.pieces;
    r.output += piece;
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output.replace("\r\n", "\n");
  return r;
}

const QStringList kFlashArgs{"atxmega32a4u", "flash", "--force", "--suppress-bootloader-mem", "--suppress-validation"};
const QStringList kEepromArgs{"atxmega32a4u", "flash", "--force", "--eeprom", "--suppress-validation"};
const QStringList kLaunchArgs{"atxmega32a4u", "launch", "--no-reset"};

const QByteArray kBar = '[' + QByteArray(32, '>') + "]  Success\n";
const QByteArray kMeter = "0%                            100%  Programming 0x1A40 bytes...\n";
const QByteArray kUsage = "0x1A40 bytes written into 0x8000 bytes memory (20.51%).\n";

using Setup = std::function<void(BoxSimOptions &)>;

// A byte string literal that may hold NUL bytes.
template <size_t N>
QByteArray bytes(const char (&s)[N]) {
  return QByteArray(s, N - 1);
}

}  // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(FlasherStandInOptions)

class TestBoxSim : public QObject {
  Q_OBJECT

  // Plugs a box into bus and sends it into its bootloader, as the program's "*U" does.
  bool putIntoBootloader(BoxSimulator &sim, const QString &bus) {
    if (!sim.plugIn(bus)) return false;
    Port port(sim.portName());
    port.write("*U");
    const QString boot = SimBus::bootloaderFile(bus, QStringLiteral("SIM1"));
    return port.waitForHangUp() && waitFor([&] { return QFile::exists(boot); });
  }

 private slots:
  void replies_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("minElapsedMs");
    const Setup none = [](BoxSimOptions &) {};

    QTest::newRow("handshake in one write")
        << none << QByteArrayList{"*D*V*c?*E?"} << bytes("*DZuvanto for EasyWave\n*V0107\n*c\x00\n*E\x0A\n") << 0;
    QTest::newRow("settings change what the queries report")
        << none << QByteArrayList{"*c\x01*E\x32*a\x0E", "*c?*E?"} << QByteArray("*c\x01\n*E\x32\n") << 0;
    QTest::newRow("commands without reply")
        << none << QByteArrayList{bytes("*t\x03\x01*i\x0C\x10*e***a\x0D*V")} << QByteArray("*V0107\n") << 0;
    QTest::newRow("command split over writes") << none << QByteArrayList{"*", "D", bytes("*t\x00"), "\x02*V"}
                                               << QByteArray("*DZuvanto for EasyWave\n*V0107\n") << 0;
    QTest::newRow("stray bytes and unknown letters skipped")
        << none << QByteArrayList{"xy\n*X*V"} << QByteArray("*V0107\n") << 0;
    QTest::newRow("reported values") << Setup([](BoxSimOptions &o) {
      o.identification = "Box 2";
      o.versionDigits = "0a1F";
      o.compatible = 1;
      o.switchTime = 0x64;
    }) << QByteArrayList{"*D*V*c?*E?"}
                                     << QByteArray("*DBox 2\n*V0a1F\n*c\x01\n*E\x64\n") << 0;
    QTest::newRow("no identification") << Setup([](BoxSimOptions &o) { o.noIdentification = true; })
                                       << QByteArrayList{"*D*V"} << QByteArray("*V0107\n") << 0;
    QTest::newRow("non-hex version") << Setup([](BoxSimOptions &o) { o.nonHexVersion = true; }) << QByteArrayList{"*V"}
                                     << QByteArray("*V01G7\n") << 0;
    QTest::newRow("version without LF") << Setup([](BoxSimOptions &o) { o.versionWithoutLf = true; })
                                        << QByteArrayList{"*V*c?"} << bytes("*V0107*c\x00\n") << 0;
    QTest::newRow("identification without LF")
        << Setup([](BoxSimOptions &o) { o.identificationWithoutLf = true; }) << QByteArrayList{"*D*V"}
        << QByteArray("*DZuvanto for EasyWave*V0107\n") << 0;
    QTest::newRow("long identification") << Setup([](BoxSimOptions &o) { o.longIdentification = true; })
                                         << QByteArrayList{"*D"}
                                         << "*D" + BoxSimulator::longIdentificationText(300) + "\n"
                                         << 0;
    QTest::newRow("silent") << Setup([](BoxSimOptions &o) { o.silent = true; }) << QByteArrayList{"*D*V*c?*E?"}
                            << QByteArray() << 0;
    QTest::newRow("echo") << Setup([](BoxSimOptions &o) { o.echo = true; }) << QByteArrayList{"*D*V*c?*E?*c\x01*c?"}
                          << bytes("*D*V*c?*E?*c\x01*c?") << 0;
    QTest::newRow("slow box") << Setup([](BoxSimOptions &o) { o.replyDelayMs = 300; }) << QByteArrayList{"*V"}
                              << QByteArray("*V0107\n") << 300;
    QTest::newRow("reply byte by byte") << Setup([](BoxSimOptions &o) { o.replyByteGapMs = 40; })
                                        << QByteArrayList{"*V"} << QByteArray("*V0107\n") << 6 * 40;
  }

  void replies() {
    QFETCH(Setup, setup);
    QFETCH(QByteArrayList, writes);
    QFETCH(QByteArray, expected);
    QFETCH(int, minElapsedMs);
    BoxSimOptions o;
    setup(o);
    BoxSimulator sim(o);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Port port(sim.portName());
    QVERIFY(port.isOpen());
    QElapsedTimer t;
    t.start();
    for (const QByteArray &w : writes) {
      port.write(w);
      QThread::msleep(20);
    }
    // One byte more than expected: anything extra that comes within the wait shows up.
    const QByteArray got = port.read(int(expected.size()) + 1, expected.isEmpty() ? 500 : 1000);
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    QCOMPARE_GE(t.elapsed(), qint64(minElapsedMs));
    QVERIFY(sim.waitForReceived(int(writes.join().size()), kBound));
    QCOMPARE(sim.received(), writes.join());
  }

  void settingsAndRecord() {
    BoxSimulator sim;
    QVERIFY(sim.start());
    Port port(sim.portName());
    const QByteArrayList writes{"*D", "*a\x0E*c\x01", "*E\x07*t\x01\x02**"};
    int total = 0;
    for (const QByteArray &w : writes) {
      port.write(w);
      total += int(w.size());
      QVERIFY(sim.waitForReceived(total, kBound));
    }
    QCOMPARE(sim.received(), writes.join());
    const QList<qint64> times = sim.receivedTimes();
    QCOMPARE(times.size(), total);
    for (int i = 1; i < times.size(); ++i) QCOMPARE_LE(times.at(i - 1), times.at(i));
    const BoxSimOptions o = sim.options();
    QCOMPARE(o.irAddress, quint8(0x0E));
    QCOMPARE(o.compatible, quint8(0x01));
    QCOMPARE(o.switchTime, quint8(0x07));

    sim.clearReceived();
    QVERIFY(sim.received().isEmpty() && sim.receivedTimes().isEmpty());
    port.write("*V");
    QVERIFY(sim.waitForReceived(2, kBound));
    QCOMPARE(sim.received(), QByteArray("*V"));
    QCOMPARE_GE(sim.receivedTimes().first(), times.last());
  }

  void unaskedBytes() {
    BoxSimOptions o;
    o.garbage = true;
    o.garbageIntervalMs = 5;
    BoxSimulator noisy(o);
    QVERIFY(noisy.start());
    Port noisyPort(noisy.portName());
    QCOMPARE(noisyPort.read(64).size(), 64);  // nothing was asked

    o = {};
    o.endlessIdentification = true;
    BoxSimulator endless(o);
    QVERIFY(endless.start());
    Port port(endless.portName());
    port.write("*D");
    const QByteArray got = port.read(2000);
    QCOMPARE(got.size(), 2000);
    QVERIFY(got.startsWith("*DZuvanto"));
    QVERIFY(!got.contains('\n'));
  }

  void busFilesAndUnplug() {
    QTemporaryDir bus;
    QVERIFY(bus.isValid());
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(in >= 0);
    QVERIFY(::inotify_add_watch(in, QFile::encodeName(bus.path()).constData(), IN_CREATE | IN_MOVED_TO) >= 0);

    BoxSimulator one, two;
    QString error;
    QVERIFY2(one.plugIn(bus.path(), "SIM1", &error), qPrintable(error));
    QVERIFY2(two.plugIn(bus.path(), "SIM2", &error), qPrintable(error));
    QVERIFY(!one.plugIn(bus.path(), "SIM1", &error));  // already plugged in
    BoxSimulator bad;
    QVERIFY(!bad.plugIn(bus.path(), "../SIM3", &error));

    for (BoxSimulator *sim : {&one, &two}) {
      const QString file = SimBus::boxFile(bus.path(), sim->instance());
      QCOMPARE(sim->busFilePath(), file);
      QCOMPARE(QString::fromUtf8(readFile(file)),
               QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#%1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n%2\n")
                   .arg(sim->instance(), sim->portName()));
    }
    QCOMPARE(QDir(bus.path()).entryList(QDir::Files), QStringList({"SIM1.box", "SIM2.box"}));

    // Each file was written under a dot-name and renamed into place.
    QStringList created, movedIn;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0) {
      for (char *p = buf; p < buf + n;) {
        const auto *e = reinterpret_cast<inotify_event *>(p);
        const QString name = QString::fromLocal8Bit(e->name);
        if (e->mask & IN_CREATE) created << name;
        if (e->mask & IN_MOVED_TO) movedIn << name;
        p += sizeof(inotify_event) + e->len;
      }
    }
    ::close(in);
    QCOMPARE(movedIn, QStringList({"SIM1.box", "SIM2.box"}));
    QCOMPARE(created.size(), 2);
    for (const QString &c : created) QVERIFY2(c.startsWith('.'), qPrintable(c));

    Port port1(one.portName()), port2(two.portName());
    one.unplug();
    QVERIFY(port1.waitForHangUp());
    QCOMPARE(one.state(), BoxSimulator::State::Off);
    QVERIFY(one.portName().isEmpty());
    QCOMPARE(QDir(bus.path()).entryList(QDir::Files), QStringList({"SIM2.box"}));
    port2.write("*V");
    QCOMPARE(port2.read(7), QByteArray("*V0107\n"));

    // Plugged in again: a new port and the file back.
    QVERIFY(one.plugIn(bus.path(), "SIM1"));
    Port again(one.portName());
    again.write("*V");
    QCOMPARE(again.read(7), QByteArray("*V0107\n"));
    QVERIFY(QFile::exists(SimBus::boxFile(bus.path(), "SIM1")));
  }

  void pullThePlugAfterBytes() {
    QTemporaryDir bus;
    BoxSimOptions o;
    o.unplugAfterBytes = 3;
    BoxSimulator sim(o);
    QVERIFY(sim.plugIn(bus.path()));
    Port port(sim.portName());
    port.write("*D*V");
    QVERIFY(port.waitForHangUp());
    QVERIFY(sim.waitForState(BoxSimulator::State::Off, kBound));
    QCOMPARE(sim.received(), QByteArray("*D*"));
    QVERIFY(QDir(bus.path()).entryList(QDir::Files).isEmpty());
  }

  void firmwareRoundTrip() {
    QTemporaryDir bus, firmware;
    BoxSimOptions o;
    o.bootloaderDelayMs = 50;
    o.restartDelayMs = 50;
    BoxSimulator sim(o);
    QVERIFY(sim.plugIn(bus.path()));
    const QString oldPort = sim.portName();
    {
      Port port(oldPort);
      port.write("*U");
      QVERIFY(port.waitForHangUp());
    }
    QVERIFY(sim.waitForState(BoxSimulator::State::Bootloader, kBound));
    const QString boot = SimBus::bootloaderFile(bus.path(), "SIM1");
    QVERIFY(waitFor([&] { return QFile::exists(boot); }));
    QCOMPARE(readFile(boot), QByteArray("\\\\?\\USB#VID_03EB&PID_2FE4#SIM1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n"));
    QCOMPARE(QDir(bus.path()).entryList(QDir::Files), QStringList({"SIM1.dfu"}));
    QCOMPARE(sim.busFilePath(), boot);

    const QString image = QStringLiteral("Zuvanto for EasyWave V1.09.hex");
    const QString eeprom = QStringLiteral("Zuvanto for EasyWave V1.09.eep");
    for (const QString &name : {image, eeprom}) {
      QFile f(QDir(firmware.path()).filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("placeholder image\n") > 0);
    }
    const QString program = standInProgram();
    const QStringList common{"--bus", bus.path(), "--block-delay", "30"};

    Run r = runPiped(program, common + QStringList{"--version"}, firmware.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.output, QByteArray("dfu-programmer 1.1.0\n"));
    QVERIFY(r.standardOutput.isEmpty());

    // Through a pipe: no meter, no bar, and "Success" without a blank before it.
    r = runPiped(program, common + kFlashArgs + QStringList{image}, firmware.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.output, "Programming 0x1A40 bytes...\nSuccess\n" + kUsage);
    QVERIFY(r.standardOutput.isEmpty());

    // On a console: the meter, then the bar built piece by piece.
    r = runOnConsole(program, common + kFlashArgs + QStringList{image}, firmware.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.output, kMeter + kBar + kUsage);
    QCOMPARE_GE(r.pieces, 2);

    r = runOnConsole(program, common + kEepromArgs + QStringList{eeprom}, firmware.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.output, "0%                            100%  Programming 0x200 bytes...\n" + kBar +
                           "0x200 bytes written into 0x400 bytes memory (50.00%).\n");

    const QString imagePath = QDir(firmware.path()).filePath(image);
    const QString eepromPath = QDir(firmware.path()).filePath(eeprom);
    QCOMPARE(sim.flashLog(), QStringList({"flash " + imagePath, "flash " + imagePath, "eeprom " + eepromPath}));
    QCOMPARE(sim.state(), BoxSimulator::State::Bootloader);

    r = runPiped(program, common + kLaunchArgs, firmware.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.output.isEmpty());
    QVERIFY(sim.waitForState(BoxSimulator::State::Serial, kBound));
    QVERIFY(waitFor([&] { return QFile::exists(SimBus::boxFile(bus.path(), "SIM1")); }));
    // The bootloader's files are gone; the stand-in's record of its runs stays.
    QCOMPARE(QDir(bus.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({".flasher.runs", "SIM1.box"}));
    QCOMPARE(readFile(SimBus::boxFile(bus.path(), "SIM1")).split('\n').value(1), sim.portName().toUtf8());
    QCOMPARE(sim.flashLog().last(), QStringLiteral("launch"));

    Port port(sim.portName());
    port.write("*V");
    QCOMPARE(port.read(7), QByteArray("*V0109\n"));

    // With the box back as its serial device there is no bootloader to talk to.
    r = runPiped(program, common + kLaunchArgs, firmware.path());
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.output, QByteArray("dfu-programmer: no device present.\n"));
  }

  void standInFaults_data() {
    QTest::addColumn<FlasherStandInOptions>("options");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("console");
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<int>("exitCode");  // -2: any non-zero
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("boxVersionAfterLaunch");  // empty: no launch
    FlasherStandInOptions plain;
    FlasherStandInOptions old;
    old.oldVersion = true;
    FlasherStandInOptions writeError;
    writeError.writeError = true;
    FlasherStandInOptions exitCode;
    exitCode.exitCodeAfterSuccess = 5;
    FlasherStandInOptions launchError;
    launchError.launchError = true;
    const QString image = QStringLiteral("Zuvanto for EasyWave V1.10.hex");

    QTest::newRow("no device") << plain << kFlashArgs + QStringList{image} << true << false << 3
                               << QByteArray("dfu-programmer: no device present.\n") << QByteArray();
    QTest::newRow("old version") << old << QStringList{"--version"} << false << true << 1
                                 << QByteArray("dfu-programmer 0.6.1\n") << QByteArray();
    QTest::newRow("old version, our command line")
        << old << kFlashArgs + QStringList{image} << false << true << 1 << QByteArray("Usage:") << QByteArray();
    QTest::newRow("write error") << writeError << kFlashArgs + QStringList{image} << true << true << -2
                                 << "0%                            100%  Programming 0x1A40 bytes...\n[" +
                                        QByteArray(10, '>') +
                                        " X  ERROR\nMemory write error, use debug for more info.\n"
                                 << QByteArray("*V0107\n");
    QTest::newRow("write error, piped")
        << writeError << kFlashArgs + QStringList{image} << false << true << -2
        << QByteArray("Programming 0x1A40 bytes...\nERROR\nMemory write error, use debug for more info.\n")
        << QByteArray();
    QTest::newRow("error exit after success") << exitCode << kFlashArgs + QStringList{image} << true << true << 5
                                              << kMeter + kBar + kUsage << QByteArray("*V010A\n");
    QTest::newRow("empty image name") << plain << kFlashArgs + QStringList{""} << true << true << 1
                                      << QByteArray("Error opening the file.\n") << QByteArray();
    QTest::newRow("missing image") << plain << kFlashArgs + QStringList{"nothing.hex"} << true << true << 1
                                   << QByteArray("Error opening the file.\n") << QByteArray();
    QTest::newRow("launch error") << launchError << kLaunchArgs << false << true << 1
                                  << QByteArray("dfu-programmer: failed to release interface 0.\n")
                                  << QByteArray("*V0107\n");
  }

  // The stand-in reached through its installed "dfu-programmer" script.
  void standInFaults() {
    QFETCH(FlasherStandInOptions, options);
    QFETCH(QStringList, args);
    QFETCH(bool, console);
    QFETCH(bool, withBootloader);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, boxVersionAfterLaunch);

    QTemporaryDir bus, base;
    const QString firmware = base.filePath("FW Update's folder");  // blank and quote survive the script
    options.program = standInProgram();
    options.blockDelayMs = 1;
    QString error;
    const QString script = installFlasherStandIn(firmware, bus.path(), options, &error);
    QVERIFY2(!script.isEmpty(), qPrintable(error));
    QCOMPARE(script, QDir(firmware).filePath("dfu-programmer"));
    QVERIFY(QFileInfo(script).isExecutable());
    {
      QFile f(QDir(firmware).filePath("Zuvanto for EasyWave V1.10.hex"));
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("placeholder\n") > 0);
    }

    BoxSimOptions o;
    o.bootloaderDelayMs = o.restartDelayMs = 20;
    BoxSimulator sim(o);
    if (withBootloader) QVERIFY(putIntoBootloader(sim, bus.path()));

    const Run r = console ? runOnConsole(script, args, firmware) : runPiped(script, args, firmware);
    if (exitCode == -2)
      QVERIFY(r.exitCode > 0);
    else
      QCOMPARE(r.exitCode, exitCode);
    if (output.startsWith("Usage:"))
      QVERIFY2(r.output.startsWith(output), r.output.constData());
    else
      QCOMPARE(r.output, output);
    QVERIFY(!r.output.contains(" Success") || r.exitCode == 5);

    if (!boxVersionAfterLaunch.isEmpty()) {
      if (args != kLaunchArgs) QCOMPARE(runPiped(script, kLaunchArgs, firmware).exitCode, 0);
      QVERIFY(sim.waitForState(BoxSimulator::State::Serial, kBound));
      Port port(sim.portName());
      port.write("*V");
      QCOMPARE(port.read(7), boxVersionAfterLaunch);
    }
  }

  // The byte count shown is the data span of an Intel HEX image.
  void standInReadsImage_data() {
    auto record = [](int address, int type, const QByteArray &data) {
      QByteArray raw;
      raw += char(data.size());
      raw += char(address >> 8);
      raw += char(address);
      raw += char(type);
      raw += data;
      quint8 sum = 0;
      for (char c : raw) sum = quint8(sum + quint8(c));
      raw += char(quint8(-sum));
      return ':' + raw.toHex().toUpper() + "\r\n";
    };
    const QByteArray data(16, '\x5A');
    const QByteArray end = record(0, 1, {});
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("lastLine");
    QTest::newRow("two records") << record(0x0000, 0, data) + record(0x0100, 0, data) + end << 0
                                 << QByteArray("0x110 bytes written into 0x8000 bytes memory (0.83%).");
    QTest::newRow("extended address") << record(0, 2, QByteArray("\x01\x00", 2)) + record(0x0000, 0, data) + end << 0
                                      << QByteArray("0x10 bytes written into 0x8000 bytes memory (0.05%).");
    QByteArray bad = record(0x0000, 0, data);
    bad[bad.size() - 3] = bad.at(bad.size() - 3) == '0' ? '1' : '0';  // wrong checksum
    QTest::newRow("bad checksum") << bad + end << 1 << QByteArray("Error parsing the line.");
    QTest::newRow("no end record") << record(0x0000, 0, data) << 1 << QByteArray("Error parsing the line.");
    QTest::newRow("beyond the flash") << record(0x8000 - 8, 0, data) + end << 1 << QByteArray("Address error.");
  }

  void standInReadsImage() {
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, lastLine);
    QTemporaryDir bus, firmware;
    BoxSimOptions o;
    o.bootloaderDelayMs = 0;
    BoxSimulator sim(o);
    QVERIFY(putIntoBootloader(sim, bus.path()));
    QFile image(firmware.filePath("image.hex"));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(content) == content.size());
    image.close();
    const Run r =
        runPiped(standInProgram(),
                 QStringList{"--bus", bus.path(), "--block-delay", "0"} + kFlashArgs + QStringList{"image.hex"},
                 firmware.path());
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.output.trimmed().split('\n').last(), lastLine);
  }

  void standInHangsUntilKilled() {
    QTemporaryDir bus, firmware;
    BoxSimOptions o;
    o.bootloaderDelayMs = 20;
    BoxSimulator sim(o);
    QVERIFY(putIntoBootloader(sim, bus.path()));
    FlasherStandInOptions options;
    options.program = standInProgram();
    options.hang = true;
    options.blockDelayMs = 1;
    const QString script = installFlasherStandIn(firmware.path(), bus.path(), options);
    QVERIFY(!script.isEmpty());
    QFile image(firmware.filePath("image.hex"));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write("placeholder\n") > 0);
    image.close();
    QProcess p;
    p.setWorkingDirectory(firmware.path());
    p.start(script, kFlashArgs + QStringList{"image.hex"});
    QVERIFY(p.waitForStarted());
    QVERIFY(!p.waitForFinished(1500));  // a hang never ends by itself
    QVERIFY(p.state() == QProcess::Running);
    QVERIFY(p.readAllStandardError().startsWith("Programming 0x1A40 bytes..."));
    p.kill();
    QVERIFY(p.waitForFinished(kBound));
  }

  void bootloaderLaunchedWithoutStandIn() {
    BoxSimulator sim;
    QObject receiver;  // lives on this thread: the simulator's signals arrive queued
    QList<BoxSimulator::State> states;
    connect(&sim, &BoxSimulator::stateChanged, &receiver, [&](BoxSimulator::State s) { states << s; });
    QVERIFY(sim.start());
    {
      Port port(sim.portName());
      port.write("*U");
      QVERIFY(port.waitForHangUp());
    }
    QVERIFY(sim.waitForState(BoxSimulator::State::Bootloader, kBound));
    sim.launch("0203");
    QVERIFY(sim.waitForState(BoxSimulator::State::Serial, kBound));
    Port port(sim.portName());
    port.write("*V");
    QCOMPARE(port.read(7), QByteArray("*V0203\n"));
    sim.unplug();
    using S = BoxSimulator::State;
    QTRY_COMPARE_WITH_TIMEOUT(states, QList<S>({S::Serial, S::Bootloader, S::Serial, S::Off}), kBound);
  }

  // The program form: plugs in, answers, and unplugs on SIGTERM.
  void boxSimProgram() {
    QTemporaryDir bus;
    const QString dir = builtProgramDir().isEmpty() ? QCoreApplication::applicationDirPath() : builtProgramDir();
    QProcess p;
    p.start(QDir(dir).filePath("zuvanto-box-sim"),
            {"--bus", bus.path(), "--instance", "PROG", "--version", "0203", "--compat", "1"});
    QVERIFY(p.waitForStarted());
    const QString file = SimBus::boxFile(bus.path(), "PROG");
    QVERIFY(waitFor([&] { return readFile(file).count('\n') == 2; }));
    {
      Port port(QString::fromUtf8(readFile(file).split('\n').at(1)));
      port.write("*V*c?");
      QCOMPARE(port.read(11), QByteArray("*V0203\n*c\x01\n"));
      p.terminate();
      QVERIFY(p.waitForFinished(kBound));
      QCOMPARE(p.exitStatus(), QProcess::NormalExit);
      QCOMPARE(p.exitCode(), 0);
      QVERIFY(port.waitForHangUp());
    }
    QVERIFY(!QFile::exists(file));
  }

  // The program's options: what each makes the box answer to the handshake, and the
  // record of what it received (--received) kept beside.
  void boxSimProgramOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answers");  // to "*D*V*c?*E?"
    QTest::newRow("defaults") << QStringList{} << bytes("*DZuvanto for EasyWave\n*V0107\n*c\x00\n*E\x0A\n");
    QTest::newRow("reported values") << QStringList{"--ident",  "Box 2", "--version",     "0a1F",
                                                    "--compat", "1",     "--switch-time", "10000"}
                                     << bytes("*DBox 2\n*V0a1F\n*c\x01\n*E\x64\n");
    QTest::newRow("the last of an option given twice")
        << QStringList{"--compat", "1", "--compat", "0"} << bytes("*DZuvanto for EasyWave\n*V0107\n*c\x00\n*E\x0A\n");
    QTest::newRow("a value beginning with a dash")
        << QStringList{"--ident", "-x"} << bytes("*D-x\n*V0107\n*c\x00\n*E\x0A\n");
    QTest::newRow("switch time in whole hundreds")
        << QStringList{"--switch-time", "2599"} << bytes("*DZuvanto for EasyWave\n*V0107\n*c\x00\n*E\x19\n");
    QTest::newRow("timing") << QStringList{"--reply-delay",   "30", "--byte-gap",     "1",   "--bootloader-delay", "0",
                                           "--restart-delay", "0",  "--unplug-after", "1000"}
                            << bytes("*DZuvanto for EasyWave\n*V0107\n*c\x00\n*E\x0A\n");
    QTest::newRow("no identification") << QStringList{"--no-ident"} << bytes("*V0107\n*c\x00\n*E\x0A\n");
    QTest::newRow("non-hex version") << QStringList{"--non-hex-version"}
                                     << bytes("*DZuvanto for EasyWave\n*V01G7\n*c\x00\n*E\x0A\n");
    QTest::newRow("lines without LF") << QStringList{"--ident-no-lf", "--version-no-lf"}
                                      << bytes("*DZuvanto for EasyWave*V0107*c\x00\n*E\x0A\n");
    QTest::newRow("long identification") << QStringList{"--long-ident"}
                                         << "*D" + BoxSimulator::longIdentificationText(300) +
                                                bytes("\n*V0107\n*c\x00\n*E\x0A\n");
    QTest::newRow("silent") << QStringList{"--silent"} << QByteArray();
    QTest::newRow("echo") << QStringList{"--echo"} << QByteArray("*D*V*c?*E?");
  }

  void boxSimProgramOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answers);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("received"));
    QProcess p;
    p.start(boxSimPath(), QStringList{"--received", record} + arguments);
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), kBound);
    const QByteArray portLine = p.readLine();
    QVERIFY2(portLine.startsWith("port /dev/pts/"), portLine.constData());
    const QByteArray handshake("*D*V*c?*E?");
    {
      Port port(QString::fromUtf8(portLine.mid(5).trimmed()));
      QVERIFY(port.isOpen());
      port.write(handshake);
      // One byte more than expected: anything extra that comes within the wait shows up.
      QCOMPARE(port.read(int(answers.size()) + 1, answers.isEmpty() ? 500 : 1000).toHex(' '), answers.toHex(' '));
      QVERIFY(waitFor([&] { return readFile(record) == handshake; }));
      p.terminate();
      QVERIFY(p.waitForFinished(kBound));
      QVERIFY(port.waitForHangUp());
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("unplugged\n"));
    QCOMPARE(p.readAllStandardError(), QByteArray());
  }

  // A command line the program cannot follow ends it at once with exit code 2 and a
  // line on standard error; --help prints the options.
  void boxSimProgramCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("error");
    const QByteArray help =
        "Usage: zuvanto-box-sim [options]\n"
        "A simulated Zuvanto box on a pseudo-terminal.\n"
        "\n"
        "  --bus DIR             plug the box into this bus folder\n"
        "  --received FILE       keep FILE holding every byte the box has received\n"
        "  --instance NAME       USB instance name in the device path (default SIM1)\n"
        "  --ident TEXT          identification text (\"*D\")\n"
        "  --version HEX4        version digits (\"*V\"), e.g. 0107\n"
        "  --compat 0|1          compatible mode (\"*c?\")\n"
        "  --switch-time MS      extra-contact switch time in ms (\"*E?\" sends MS/100)\n"
        "  --reply-delay MS      slow box: each reply starts MS after its command\n"
        "  --byte-gap MS         pause between the bytes of a reply\n"
        "  --bootloader-delay MS from \"*U\" until the bootloader is on the bus (default 300)\n"
        "  --restart-delay MS    from the flasher's launch until the box is back (default 300)\n"
        "faults:\n"
        "  --silent              answer nothing\n"
        "  --no-ident            leave \"*D\" unanswered\n"
        "  --non-hex-version     send a version with the digit G (0107 -> 01G7)\n"
        "  --version-no-lf       version line without LF\n"
        "  --ident-no-lf         identification line without LF\n"
        "  --long-ident          300-byte identification text\n"
        "  --garbage             stream unasked random bytes\n"
        "  --endless-ident       answer \"*D\" with bytes without LF, forever\n"
        "  --unplug-after N      pull the plug after N received bytes\n"
        "  --echo                be no box: send each command back, answer nothing\n"
        "  --help                this text\n";
    const auto wrong = [](const char *why) { return "zuvanto-box-sim: " + QByteArray(why) + " (see --help)\n"; };
    QTest::newRow("help") << QStringList{"--help"} << 0 << help << QByteArray();
    QTest::newRow("help after other options")
        << QStringList{"--silent", "--bus", "x", "--help"} << 0 << help << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray() << wrong("Unknown option 'bogus'.");
    QTest::newRow("value missing") << QStringList{"--bus"} << 2 << QByteArray()
                                   << wrong("Missing value after '--bus'.");
    QTest::newRow("a value to a fault") << QStringList{"--silent=1"} << 2 << QByteArray()
                                        << wrong("Unexpected value after '--silent'.");
    QTest::newRow("an argument that is no option")
        << QStringList{"--bus", "x", "SIM2"} << 2 << QByteArray() << wrong("bad or incomplete option SIM2");
    QTest::newRow("version of three digits")
        << QStringList{"--version", "010"} << 2 << QByteArray() << wrong("bad or incomplete option --version");
    QTest::newRow("compatible mode too large")
        << QStringList{"--compat", "256"} << 2 << QByteArray() << wrong("bad or incomplete option --compat");
    QTest::newRow("switch time not a number")
        << QStringList{"--switch-time", "1s"} << 2 << QByteArray() << wrong("bad or incomplete option --switch-time");
    QTest::newRow("negative delay") << QStringList{"--reply-delay", "-1"} << 2 << QByteArray()
                                    << wrong("bad or incomplete option --reply-delay");
    QTest::newRow("plug pulled after nothing")
        << QStringList{"--unplug-after", "0"} << 2 << QByteArray() << wrong("bad or incomplete option --unplug-after");
  }

  void boxSimProgramCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, error);
    QProcess p;
    p.start(boxSimPath(), arguments);
    QVERIFY(p.waitForFinished(kBound));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(p.readAllStandardOutput(), output);
    QCOMPARE(p.readAllStandardError(), error);
  }

  void versionFromImageName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("digits");
    QTest::newRow("V1.09") << "/x/Zuvanto for EasyWave V1.09.hex" << QByteArray("0109");
    QTest::newRow("V1.10 is 010A") << "Zuvanto for EasyWave V1.10.hex" << QByteArray("010A");
    QTest::newRow("V10.31") << "Zuvanto for EasyWave V10.31.hex" << QByteArray("0A1F");
    QTest::newRow("folder name ignored") << "/V9.9/image.hex" << QByteArray();
    QTest::newRow("out of range") << "image V256.1.hex" << QByteArray();
  }

  void versionFromImageName() {
    QFETCH(QString, name);
    QFETCH(QByteArray, digits);
    QCOMPARE(SimBus::versionDigitsFromImageName(name), digits);
  }
};

QTEST_GUILESS_MAIN(TestBoxSim)
#include "tst_boxsim.moc"
