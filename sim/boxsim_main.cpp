// zuvanto-box-sim: a simulated Zuvanto box on a pseudo-terminal, optionally
// plugged into a bus folder. Runs until it is killed (SIGTERM/SIGINT unplug it
// first) or until its plug is pulled (--unplug-after).
#include "boxsimulator.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <variant>

#include "filesave.h"

namespace {

const char kHelp[] =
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

// Exit codes.
constexpr int Done = 0;
constexpr int CannotStart = 1;
constexpr int WrongOption = 2;

// The options that take a number: its range, and what it sets.
struct NumberOption {
  const char *name;
  int lowest;
  int highest;
  void (*apply)(BoxSimOptions &, int);
};
const NumberOption NumberOptions[] = {
    {"compat", 0, 255, [](BoxSimOptions &o, int n) { o.compatible = quint8(n); }},
    {"switch-time", 0, 25500, [](BoxSimOptions &o, int n) { o.switchTime = quint8(n / 100); }},
    {"reply-delay", 0, 600000, [](BoxSimOptions &o, int n) { o.replyDelayMs = n; }},
    {"byte-gap", 0, 60000, [](BoxSimOptions &o, int n) { o.replyByteGapMs = n; }},
    {"bootloader-delay", 0, 600000, [](BoxSimOptions &o, int n) { o.bootloaderDelayMs = n; }},
    {"restart-delay", 0, 600000, [](BoxSimOptions &o, int n) { o.restartDelayMs = n; }},
    {"unplug-after", 1, 1 << 30, [](BoxSimOptions &o, int n) { o.unplugAfterBytes = n; }},
};

// The faulty boxes that an option alone plays.
struct FaultOption {
  const char *name;
  bool BoxSimOptions::*fault;
};
const FaultOption FaultOptions[] = {
    {"silent", &BoxSimOptions::silent},
    {"no-ident", &BoxSimOptions::noIdentification},
    {"non-hex-version", &BoxSimOptions::nonHexVersion},
    {"version-no-lf", &BoxSimOptions::versionWithoutLf},
    {"ident-no-lf", &BoxSimOptions::identificationWithoutLf},
    {"long-ident", &BoxSimOptions::longIdentification},
    {"garbage", &BoxSimOptions::garbage},
    {"endless-ident", &BoxSimOptions::endlessIdentification},
    {"echo", &BoxSimOptions::echo},
};

// The options that take a text as it is given.
const char *const TextOptions[] = {"bus", "received", "instance", "ident", "version"};

// What one run of the program does.
struct SimRun {
  BoxSimOptions box;
  QString bus;           // empty: a terminal only
  QString instance;      // the USB instance on the bus
  QString receivedFile;  // empty: none kept
};

void addOptions(QCommandLineParser &parser) {
  for (const char *name : TextOptions) parser.addOption({QString::fromLatin1(name), {}, QStringLiteral("text")});
  for (const NumberOption &option : NumberOptions)
    parser.addOption({QString::fromLatin1(option.name), {}, QStringLiteral("number")});
  for (const FaultOption &option : FaultOptions) parser.addOption({QString::fromLatin1(option.name), {}});
  parser.addOption({QStringLiteral("help"), {}});
}

int wrongOption(const QString &why) {
  std::fprintf(stderr, "zuvanto-box-sim: %s (see --help)\n", qPrintable(why));
  return WrongOption;
}

int badOption(const char *name) { return wrongOption(QStringLiteral("bad or incomplete option --%1").arg(name)); }

std::optional<int> number(const QString &text, int lowest, int highest) {
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < lowest || n > highest) return std::nullopt;
  return n;
}

// The run the command line asks for, or the exit code when it asks for none (--help)
// or is wrong.
std::variant<SimRun, int> readCommandLine(const QStringList &arguments) {
  QCommandLineParser parser;
  addOptions(parser);
  if (!parser.parse(QStringList{QStringLiteral("zuvanto-box-sim")} + arguments)) return wrongOption(parser.errorText());
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(kHelp, stdout);
    return Done;
  }
  if (!parser.positionalArguments().isEmpty())
    return wrongOption(QStringLiteral("bad or incomplete option %1").arg(parser.positionalArguments().first()));

  SimRun run;
  run.bus = parser.value(QStringLiteral("bus"));
  run.receivedFile = parser.value(QStringLiteral("received"));
  run.instance =
      parser.isSet(QStringLiteral("instance")) ? parser.value(QStringLiteral("instance")) : QStringLiteral("SIM1");
  if (parser.isSet(QStringLiteral("ident")))
    run.box.identification = parser.value(QStringLiteral("ident")).toLocal8Bit();
  if (parser.isSet(QStringLiteral("version"))) {
    const QString digits = parser.value(QStringLiteral("version"));
    if (digits.size() != 4) return badOption("version");
    run.box.versionDigits = digits.toLatin1();
  }
  for (const NumberOption &option : NumberOptions) {
    const QString name = QString::fromLatin1(option.name);
    if (!parser.isSet(name)) continue;
    const std::optional<int> n = number(parser.value(name), option.lowest, option.highest);
    if (!n) return badOption(option.name);
    option.apply(run.box, *n);
  }
  for (const FaultOption &option : FaultOptions)
    if (parser.isSet(QString::fromLatin1(option.name))) run.box.*option.fault = true;
  return run;
}

// The stop signals are taken synchronously (waitForStop); they are blocked before the
// simulator's thread exists, so that it inherits the mask.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// Whether a stop signal came (or waiting failed) within 200 ms.
bool waitForStop(const sigset_t &stopSignals) {
  timespec wait{0, 200 * 1000 * 1000};
  const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
  return signal > 0 || (signal < 0 && errno != EAGAIN && errno != EINTR);
}

// Tells the simulator's changes as they come: the port and bus file on standard
// output, the bytes received in their file (replaced whole, so that a reader never
// sees a half-written record).
class ChangeReport {
 public:
  ChangeReport(const BoxSimulator &sim, const QString &receivedFile) : m_sim(sim), m_receivedFile(receivedFile) {}

  void update() {
    saveReceived();
    printPlace();
  }

 private:
  void saveReceived() {
    if (m_receivedFile.isEmpty()) return;
    const QByteArray received = m_sim.received();
    if (received.size() == m_savedBytes) return;
    saveFileWhole(m_receivedFile, received);
    m_savedBytes = received.size();
  }

  void printPlace() {
    const QString port = m_sim.portName(), file = m_sim.busFilePath();
    if (port == m_shownPort && file == m_shownFile) return;
    if (!port.isEmpty()) std::printf("port %s\n", qPrintable(port));
    if (!file.isEmpty()) std::printf("%s %s\n", port.isEmpty() ? "bootloader" : "bus file", qPrintable(file));
    std::fflush(stdout);
    m_shownPort = port;
    m_shownFile = file;
  }

  const BoxSimulator &m_sim;
  const QString m_receivedFile;
  QString m_shownPort, m_shownFile;
  qsizetype m_savedBytes = -1;
};

int run(const SimRun &run) {
  const sigset_t stopSignals = blockStopSignals();
  BoxSimulator sim(run.box);
  QString error;
  if (!(run.bus.isEmpty() ? sim.start(&error) : sim.plugIn(run.bus, run.instance, &error))) {
    std::fprintf(stderr, "zuvanto-box-sim: %s\n", qPrintable(error));
    return CannotStart;
  }
  ChangeReport report(sim, run.receivedFile);
  do {
    report.update();
  } while (sim.state() != BoxSimulator::State::Off && !waitForStop(stopSignals));
  sim.unplug();
  std::printf("unplugged\n");
  return Done;
}

}  // namespace

int main(int argc, char **argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const std::variant<SimRun, int> commandLine = readCommandLine(arguments);
  if (const int *exitCode = std::get_if<int>(&commandLine)) return *exitCode;
  return run(std::get<SimRun>(commandLine));
}
