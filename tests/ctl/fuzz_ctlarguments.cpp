// Fuzz target of zuvanto-ctl's command line: the program's run (without its process)
// against the box simulator on a pseudo-terminal, judged by a model of which command
// lines are valid, written from the manual page and the usage text:
//
//   zuvanto-ctl [--port PORT] [--usb-bus DIR] [--json] COMMAND [ARGUMENTS], options in
//   any order, before or after the words; "-x" is "--x"; "--x=V" gives a value; an
//   option that takes a value takes the next argument, whatever it is; "--" ends the
//   options; "-" and a negative number are words. --version, then --help (or the
//   command help) win over everything but a command line that does not parse or names
//   a command that does not exist. Numbers
//   are decimal, with an optional sign and blanks around them. Each command takes its
//   own options and arguments only; values outside their ranges are wrong usage;
//   --usb-bus names an existing folder. An address cannot be set while the compatible
//   mode is (or is about to be) on.
//
// Promises checked: nothing crashes; every refusal exits 2 with one line "zuvanto-ctl:
// ..." on standard error and sends the box nothing (a refusal that needs the box's
// mode sends the handshake only); a valid command exits 0 and the box receives the
// handshake and exactly the command's bytes; a missing box is exit 3; with --json every
// run prints exactly one JSON line. A flash that would go ahead is not run (the flash
// has its own tests); a flash refused for its files is.
//
// Input: the arguments, separated by LF or NUL. "@PORT" is the box's port, "@BUS" the
// bus folder with the box, "@EMPTY" an empty folder, "@FILE" a file, "@IMAGE" a
// firmware image without EEPROM file, "@BOTH" one with; a first argument "@COMPAT"
// starts the box with its compatible mode on. Any other argument that names something
// existing (here or below /dev) gets "~" appended until it does not, so no fuzzed
// text reaches a real device.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "boxsimulator.h"
#include "comport.h"
#include "ctlprogram.h"
#include "fuzzapplication.h"
#include "fuzzcheck.h"
#include "instantticks.h"
#include "portenumerator.h"
#include "ticksource.h"

namespace {

struct Setup {
  QTemporaryDir root;
  QString bus, empty, file, image, both;
  BoxSimulator box;
  QString port;
};

bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Setup &setup() {
  fuzzApplication();
  static Setup s;
  static const bool ready = [] {
    check(s.root.isValid());
    const QDir root(s.root.path());
    s.bus = root.filePath(QStringLiteral("bus"));
    s.empty = root.filePath(QStringLiteral("empty"));
    check(root.mkpath(s.bus) && root.mkpath(s.empty));
    s.file = root.filePath(QStringLiteral("plain.txt"));
    s.image = root.filePath(QStringLiteral("lone.hex"));
    s.both = root.filePath(QStringLiteral("both.hex"));
    check(writeFile(s.file, "text\n") && writeFile(s.image, ":00000001FF\n") && writeFile(s.both, ":00000001FF\n") &&
          writeFile(root.filePath(QStringLiteral("both.eep")), ":00000001FF\n"));
    check(s.box.plugIn(s.bus));
    s.port = s.box.portName();
    return true;
  }();
  check(ready);
  return s;
}

// --- the model ---------------------------------------------------------------------------

const std::set<QString> kFlags = {"help", "h", "version", "json", "eeprom"};
const std::set<QString> kValueOptions = {"port", "usb-bus", "address", "compatible", "switch-time", "hold", "infrared"};
const std::set<QString> kCommon = {"help", "h", "version", "json", "port", "usb-bus"};

struct CommandRule {
  std::set<QString> options;
  int arguments;
};
const std::map<QString, CommandRule> kCommands = {
    {"list", {{}, 0}},          {"info", {{}, 0}},     {"set", {{"address", "compatible", "switch-time"}, 0}},
    {"key", {{"hold"}, 2}},     {"ir", {{"hold"}, 2}}, {"ext", {{"infrared"}, 0}},
    {"flash", {{"eeprom"}, 1}},
};

struct CommandLine {
  bool wrong = false;  // does not parse
  bool json = false;
  std::set<QString> flags;
  std::map<QString, QString> values;  // the last value given
  std::set<QString> used;             // every option named
  QStringList words;
};

bool isNegativeNumber(const QString &a) {
  return a.size() > 1 && a[0] == u'-' &&
         std::all_of(a.begin() + 1, a.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

CommandLine readCommandLine(const QStringList &args) {
  CommandLine c;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    if (a == u"--") {
      c.words += args.mid(i + 1);
      break;
    }
    if (!a.startsWith(u'-') || a == u"-" || isNegativeNumber(a)) {
      c.words += a;
      continue;
    }
    QString name = a.startsWith(u"--") ? a.mid(2) : a.mid(1);
    std::optional<QString> value;
    if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
      value = name.mid(eq + 1);
      name = name.left(eq);
    }
    if (kFlags.count(name)) {
      if (value) c.wrong = true;
      const QString canonical = name == u"h" ? QStringLiteral("help") : name;
      c.flags.insert(canonical);
      c.used.insert(canonical);
      if (name == u"json" && !value) c.json = true;
    } else if (kValueOptions.count(name)) {
      if (!value) {
        if (i + 1 == args.size()) {
          c.wrong = true;
          break;
        }
        value = args[++i];
      }
      c.values[name] = *value;
      c.used.insert(name);
    } else {
      c.wrong = true;
    }
  }
  return c;
}

// A decimal number in [min, max], or nothing.
std::optional<int> number(const QString &text, int min, int max) {
  const QByteArray bytes = text.toUtf8();
  qsizetype b = 0, e = bytes.size();
  const auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  while (b < e && blank(bytes[b])) ++b;
  while (e > b && blank(bytes[e - 1])) --e;
  bool negative = false;
  if (b < e && (bytes[b] == '+' || bytes[b] == '-')) negative = bytes[b++] == '-';
  if (b == e) return std::nullopt;
  long long value = 0;
  for (qsizetype i = b; i < e; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
    value = std::min(value * 10 + (bytes[i] - '0'), 100000000000LL);
  }
  if (negative) value = -value;
  if (value < min || value > max) return std::nullopt;
  return int(value);
}

struct Expected {
  bool skip = false;  // a flash that would go ahead
  int exitCode = 0;
  QByteArray command;               // the command's bytes after the handshake
  bool handshake = false;           // the box is opened
  bool commandsInAnyOrder = false;  // settings: one 3-byte command each
};

QByteArray sortedCommands(const QByteArray &bytes) {
  QList<QByteArray> commands;
  for (qsizetype i = 0; i + 3 <= bytes.size(); i += 3) commands.append(bytes.mid(i, 3));
  std::sort(commands.begin(), commands.end());
  QByteArray joined = commands.join();
  if (bytes.size() % 3) joined += bytes.right(bytes.size() % 3);
  return joined;
}

char addressByte(int address) { return char(0x0B + address); }

Expected model(const CommandLine &c, bool boxCompatible) {
  const Setup &s = setup();
  Expected e;
  const auto refuse = [&] {
    e.exitCode = 2;
    return e;
  };
  if (c.wrong) return refuse();
  if (c.flags.count("version")) return e;
  const QString command = c.words.value(0);
  // Help names a command, which must exist: help for an unknown one is wrong usage.
  const QString named = command == u"help" ? c.words.value(1) : command;
  if (!named.isEmpty() && !kCommands.count(named)) return refuse();
  if (c.flags.count("help") || command == u"help") return e;
  const auto rule = kCommands.find(command);
  if (rule == kCommands.end()) return refuse();  // none or unknown
  for (const QString &option : c.used)
    if (!kCommon.count(option) && !rule->second.options.count(option)) return refuse();
  const QStringList args = c.words.mid(1);
  if (args.size() != rule->second.arguments) return refuse();
  QString bus = s.bus;
  if (c.values.count("usb-bus")) {
    bus = c.values.at("usb-bus");
    const QFileInfo folder(bus);
    if (!folder.isDir()) return refuse();
  }
  const bool busHasBox = QFileInfo(bus).canonicalFilePath() == QFileInfo(s.bus).canonicalFilePath();
  const QString port = c.values.count("port") ? c.values.at("port") : QString();
  const bool reachable = port.isEmpty() ? busHasBox : port == s.port;
  const auto value = [&](const QString &option, int min, int max) { return number(c.values.at(option), min, max); };
  const auto hold = [&]() -> bool { return !c.values.count("hold") || value("hold", 0, 60000); };
  const auto withBox = [&](const QByteArray &bytes) {
    if (!reachable) {
      e.exitCode = 3;
      return e;
    }
    e.handshake = true;
    e.command = bytes;
    return e;
  };

  if (command == u"list") {
    if (!busHasBox) {
      e.exitCode = 3;
      return e;
    }
    e.handshake = true;
    return e;
  }
  if (command == u"info") return withBox({});
  if (command == u"set") {
    const bool address = c.values.count("address"), compatible = c.values.count("compatible"),
               switchTime = c.values.count("switch-time");
    if (!address && !compatible && !switchTime) return refuse();
    QByteArray bytes;
    if (address) {
      const auto a = value("address", 1, 4);
      if (!a) return refuse();
      bytes += QByteArray("*a") + addressByte(*a);
    }
    if (compatible) {
      const QString mode = c.values.at("compatible");
      if (mode != u"on" && mode != u"off") return refuse();
      bytes += QByteArray("*c") + char(mode == u"on" ? 1 : 0);
    }
    if (switchTime) {
      const auto ms = value("switch-time", 100, 10000);
      if (!ms || *ms % 100) return refuse();
      bytes += QByteArray("*E") + char(*ms / 100);
    }
    e.commandsInAnyOrder = true;
    // No address while the compatible mode is on: the one asked for, else the box's.
    if (address && compatible && c.values.at("compatible") == u"on") return refuse();
    if (address && !compatible && boxCompatible) {
      e = withBox({});
      if (e.exitCode == 0) e.exitCode = 2;
      return e;
    }
    return withBox(bytes);
  }
  if (command == u"key") {
    const auto channel = number(args[0], 0, 15);
    if (!channel) return refuse();
    const auto button = number(args[1], 0, *channel == 15 ? 1 : 3);
    if (!button || !hold()) return refuse();
    return withBox(QByteArray("*t") + char(*channel) + char(*button) + "**");
  }
  if (command == u"ir") {
    const auto address = number(args[0], 1, 4);
    const auto code = number(args[1], 0, 63);
    if (!address || !code || !hold()) return refuse();
    return withBox(QByteArray("*i") + addressByte(*address) + char(*code) + "**");
  }
  if (command == u"ext") {
    if (!c.values.count("infrared")) return withBox("*e**");
    const auto address = value("infrared", 1, 4);
    if (!address) return refuse();
    return withBox(QByteArray("*i") + addressByte(*address) + '\x02' + "**");
  }
  // flash
  const QFileInfo image(QDir::current().absoluteFilePath(args[0]));
  if (!image.isFile() || !image.isReadable()) return refuse();
  if (c.flags.count("eeprom")) {
    const QString path = image.absoluteFilePath();
    const qsizetype dot = path.lastIndexOf(u'.');
    const QFileInfo eeprom((dot > path.lastIndexOf(u'/') ? path.left(dot) : path) + QStringLiteral(".eep"));
    if (!eeprom.isFile()) return refuse();
  }
  e.skip = true;
  return e;
}

// --- the input ---------------------------------------------------------------------------

bool exists(const std::string &path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

QString harmless(QString text) {
  while (!text.isEmpty() && (exists(text.toStdString()) || exists("/dev/" + text.toStdString()))) text += u'~';
  return text;
}

QStringList argumentsOf(const QByteArray &input, bool *compatible) {
  const Setup &s = setup();
  const std::map<QString, QString> tokens = {{"@PORT", s.port},
                                             {"@BUS", s.bus},
                                             {"@EMPTY", s.empty},
                                             {"@FILE", s.file},
                                             {"@IMAGE", s.image},
                                             {"@BOTH", s.both},
                                             {"@MISSING", QDir(s.root.path()).filePath(QStringLiteral("missing"))}};
  QStringList args;
  QByteArray text = input;
  text.replace('\0', '\n');
  for (const QByteArray &piece : text.split('\n')) {
    if (args.size() == 16) break;
    const QString arg = QString::fromUtf8(piece.left(80));
    const auto token = tokens.find(arg);
    args += token != tokens.end() ? token->second : harmless(arg);
  }
  if (args.value(0) == u"@COMPAT") {
    args.removeFirst();
    *compatible = true;
  }
  if (input.isEmpty()) args.clear();
  return args;
}

// Every byte the box received since the record was cleared: once a mark of ours written
// after the run has come, nothing the run sent can still be on its way (a port passes
// bytes on in order). No command ends in the mark's letters.
QByteArray receivedByBox(BoxSimulator &box, const QString &port) {
  const QByteArray mark = "#MARK#";
  ComPort marker;
  marker.setPortName(port);
  marker.open();
  marker.write(mark);
  marker.close();
  QElapsedTimer waited;
  waited.start();
  while (!box.received().endsWith(mark)) {
    check(waited.elapsed() < 10000);
    QThread::msleep(1);
  }
  return box.received().chopped(mark.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1024) return 0;
  Setup &s = setup();
  bool compatible = false;
  const QStringList args = argumentsOf(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &compatible);
  const CommandLine line = readCommandLine(args);
  const Expected expected = model(line, compatible);
  if (expected.skip) return 0;

  BoxSimOptions options;
  options.compatible = compatible ? 1 : 0;
  options.switchTime = 10;
  s.box.setOptions(options);
  s.box.clearReceived();
  Platform platform;
  platform.programVersion = QStringLiteral("0.0-fuzz");
  platform.ticks = std::make_shared<InstantTicks>();
  platform.ports = makeBusFolderPortEnumerator(s.bus);
  platform.documentsDir = s.root.path();
  platform.bootloaderTimeoutMs = platform.flasherTimeoutMs = platform.boxReturnTimeoutMs = 10;
  QString out, err;
  QTextStream outStream(&out), errStream(&err);
  const int exitCode = ctl::run(args, platform, outStream, errStream);
  const QByteArray received = receivedByBox(s.box, s.port);

  check(exitCode == expected.exitCode);
  if (exitCode == 0) {
    check(err.isEmpty());
  } else {
    check(err.startsWith(QStringLiteral("zuvanto-ctl: ")) && err.size() > 14 && err.endsWith(u'\n') &&
          err.count(u'\n') == 1);
  }
  const QByteArray handshake = expected.handshake ? QByteArray("*D*V*c?*E?") : QByteArray();
  check(received.startsWith(handshake));
  const QByteArray command = received.mid(handshake.size());
  check(expected.commandsInAnyOrder ? sortedCommands(command) == sortedCommands(expected.command)
                                    : command == expected.command);
  if (line.json) {
    check(out.endsWith(u'\n') && out.count(u'\n') == 1);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &error);
    check(error.error == QJsonParseError::NoError && doc.isObject());
    const QJsonObject result = doc.object();
    check(result.value("result").toString() == (exitCode == 0 ? u"done" : u"failed"));
    check(exitCode == 0 || result.value("exitCode").toInt() == exitCode);
  } else if (exitCode != 0) {
    check(out.isEmpty());
  }
  return 0;
}
