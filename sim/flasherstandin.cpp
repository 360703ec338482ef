#include "flasherstandin.h"

#include "simbus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <time.h>
#include <unistd.h>

namespace {

// Number of progress steps; the write-error and hang faults strike at block kBlocks / 3, which is
// 10.
constexpr int kBlocks = 32;
constexpr int kFlashSize = 0x8000;  // atxmega32a4u application flash
constexpr int kEepromSize = 0x400;
// Sizes reported for content that does not start with ":", so any non-HEX file flashes as a
// placeholder.
constexpr int kPlaceholderFlashBytes = 0x1A40;
constexpr int kPlaceholderEepromBytes = 0x200;

// Writes straight to stderr with write(2), advancing past partial writes and retrying after EINTR
// so the whole text goes out.
void say(const QByteArray &text) {
  const char *p = text.constData();
  qsizetype left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody listens any more; carry on like the flasher would
    }
    p += n;
    left -= n;
  }
}

// Passing ts as the remainder lets an interrupted sleep resume for what is left; 1500 ms becomes
// {1 s, 500000000 ns}.
void pauseMs(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const char kUsage[] =
    "Usage: dfu-programmer target[:usb-bus,usb-addr] command [options] [global-options] [file|data]\n"
    "global-options: --quiet, --debug level (level is an integer specifying level of detail)\n"
    "Global options can be used with any command and must come after the command and before any file\n"
    "\n"
    "commands:\n"
    "        launch [--no-reset]\n"
    "        flash [--force] [--eeprom] [--suppress-bootloader-mem] [--suppress-validation] {file|STDIN}\n";

const char kOldUsage[] =
    "Usage: dfu-programmer target command [command-options] [global-options] [file|data]\n"
    "global-options: --quiet, --debug level\n"
    "commands:\n"
    "        flash [--suppress-bootloader-mem] {file|STDIN}\n"
    "        start\n";

// ok false means message holds the error line to print; bytes is only meaningful when ok is true.
struct Image {
  int bytes = 0;
  bool ok = false;
  QByteArray message;
};

// Data span of an Intel HEX image, as the flasher reports it.
Image readImage(const QString &path, bool eeprom) {
  Image img;
  QFile f(path);
  // An empty path is treated like a file that cannot be opened.
  if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
    img.message = "Error opening the file.\n";
    return img;
  }
  const QByteArray content = f.readAll();
  if (!content.startsWith(':')) {
    img.bytes = eeprom ? kPlaceholderEepromBytes : kPlaceholderFlashBytes;
    img.ok = true;
    return img;
  }
  const int memory = eeprom ? kEepromSize : kFlashSize;
  // lo and hi stay at -1 until a data record arrives; base is the address offset set by type 2 or
  // type 4 records.
  qint64 lo = -1, hi = -1, base = 0;
  bool ended = false;
  for (QByteArray line : content.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty()) continue;
    bool hexOk = false;
    // fromHex skips characters that are not hex digits, so converting back and comparing catches
    // them; at least 5 bytes are needed for count, two address bytes, type and checksum.
    const QByteArray raw = QByteArray::fromHex(line.mid(1));
    hexOk = line.startsWith(':') && line.size() % 2 == 1 && raw.size() >= 5 &&
            raw.toHex().compare(line.mid(1), Qt::CaseInsensitive) == 0;
    if (hexOk) {
      const int count = quint8(raw.at(0));
      quint8 sum = 0;
      for (char c : raw) sum = quint8(sum + quint8(c));
      // Length must be count + 5 and all bytes, checksum included, must sum to 0 mod 256;
      // ":00000001FF" gives 00+00+00+01+FF = 0x100, which becomes 0.
      hexOk = raw.size() == count + 5 && sum == 0;
    }
    if (!hexOk) {
      img.message = "Error parsing the line.\n";
      return img;
    }
    const int count = quint8(raw.at(0));
    const int addr = (quint8(raw.at(1)) << 8) | quint8(raw.at(2));
    const int type = quint8(raw.at(3));
    if (type == 0 && count > 0) {
      const qint64 first = base + addr, last = base + addr + count - 1;
      // A 16-byte flash record at 0x7FF8 ends at 0x8007, past the 0x8000 flash, and gives "Address
      // error.".
      if (last >= memory) {
        img.message = "Address error.\n";
        return img;
      }
      // Only the lowest and highest addresses are kept, so gaps between records count toward the
      // span.
      lo = lo < 0 ? first : std::min(lo, first);
      hi = std::max(hi, last);
    } else if (type == 1) {
      // The end-of-file record stops reading; lines after it are ignored.
      ended = true;
      break;
    } else if (type == 2 && count == 2) {
      // Type 2 sets a segment base (value × 16), type 4 sets the upper 16 address bits; all other
      // record types are ignored.
      base = ((quint8(raw.at(4)) << 8) | quint8(raw.at(5))) * 16;
    } else if (type == 4 && count == 2) {
      base = qint64((quint8(raw.at(4)) << 8) | quint8(raw.at(5))) << 16;
    }
  }
  // Without an end-of-file record the image is rejected even if every line parsed.
  if (!ended) {
    img.message = "Error parsing the line.\n";
    return img;
  }
  // With no data records the span is 0; data at 0x0000–0x000F and 0x0100–0x010F gives 0x110 bytes.
  img.bytes = lo < 0 ? 0 : int(hi - lo + 1);
  img.ok = true;
  return img;
}

struct Options {
  QString bus;
  bool oldVersion = false, writeError = false, hang = false, launchError = false;
  int exitCode = 0;
  int blockDelayMs = 20;
};

// The simulated bootloader on the bus, as the real flasher finds its device; says
// what dfu-programmer says when there is none and gives an empty text.
QString presentBootloader(const Options &o) {
  // The first bootloader file that SimBus lists is the device used.
  const QStringList boots = SimBus::bootloaderFiles(o.bus);
  if (boots.isEmpty()) {
    say("dfu-programmer: no device present.\n");
    return {};
  }
  return boots.first();
}

// Exit codes: 2 for usage, 3 for no device, 1 for an unreadable image or the write-error fault,
// otherwise the --exit-code value.
int flash(const Options &o, const QStringList &rest) {
  bool eeprom = false;
  QString file;
  bool haveFile = false;
  for (const QString &a : rest) {
    if (a == QLatin1String("--eeprom"))
      eeprom = true;
    else if (a == QLatin1String("--force") || a == QLatin1String("--suppress-bootloader-mem") ||
             a == QLatin1String("--suppress-validation") || a == QLatin1String("--quiet"))
      continue;
    else if (a.startsWith(QLatin1String("--")) || haveFile) {
      say(kUsage);
      return 2;
    } else {
      file = a;
      haveFile = true;
    }
  }
  if (!haveFile) {
    say(kUsage);
    return 2;
  }
  const QString boot = presentBootloader(o);
  if (boot.isEmpty()) return 3;
  // The memory file records an absolute path, so a relative FILE is resolved against the current
  // folder.
  const QString path = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
  const Image img = readImage(path, eeprom);
  if (!img.ok) {
    say(img.message);
    return 1;
  }
  // The progress bar and its markers are printed only when stderr is a terminal.
  const bool console = ::isatty(STDERR_FILENO);
  // Upper-case hex, as in "Programming 0x1A40 bytes...".
  const QByteArray hexBytes = "0x" + QByteArray::number(img.bytes, 16).toUpper();
  if (console) say("0%                            100%  ");
  say("Programming " + hexBytes + " bytes...\n");
  if (console) say("[");
  const int failAt = kBlocks / 3;
  for (int block = 0; block < kBlocks; ++block) {
    if (o.hang && block == failAt) {
      // Sleeps until a signal ends the process; nothing is written to the memory file.
      for (;;) ::pause();
    }
    if (o.writeError && block == failAt) {
      say(console ? " X  ERROR\n" : "ERROR\n");
      say("Memory write error, use debug for more info.\n");
      SimBus::appendLineAtomically(SimBus::memoryFile(boot), "failed " + path.toUtf8());
      return 1;
    }
    pauseMs(o.blockDelayMs);
    if (console) say(">");
  }
  say(console ? "]  Success\n" : "Success\n");
  const int memory = eeprom ? kEepromSize : kFlashSize;
  char usage[128];
  // For the placeholder flash, 0x1A40 / 0x8000 = 6720 / 32768, printed as 20.51%.
  std::snprintf(usage, sizeof usage, "0x%X bytes written into 0x%X bytes memory (%.02f%%).\n", unsigned(img.bytes),
                unsigned(memory), double(100.0f * float(img.bytes) / float(memory)));
  say(usage);
  if (eeprom) {
    SimBus::appendLineAtomically(SimBus::memoryFile(boot), "eeprom " + path.toUtf8());
  } else {
    SimBus::appendLineAtomically(SimBus::memoryFile(boot), "flash " + path.toUtf8());
    // A version line is only added for flash images whose file name carries a version.
    const QByteArray version = SimBus::versionDigitsFromImageName(path);
    if (!version.isEmpty()) SimBus::appendLineAtomically(SimBus::memoryFile(boot), "version " + version);
  }
  return o.exitCode;
}

// Accepts only --no-reset and --quiet after "launch".
int launch(const Options &o, const QStringList &rest) {
  for (const QString &a : rest) {
    if (a != QLatin1String("--no-reset") && a != QLatin1String("--quiet")) {
      say(kUsage);
      return 2;
    }
  }
  const QString boot = presentBootloader(o);
  if (boot.isEmpty()) return 3;
  // The launch file is written before the launch-error fault is checked, so that fault still
  // starts the firmware and then reports failure.
  if (!SimBus::writeFileAtomically(SimBus::launchFile(boot), "launch\n")) {
    say("dfu-programmer: failed to release interface 0.\n");
    return 1;
  }
  if (o.launchError) {
    say("dfu-programmer: failed to release interface 0.\n");
    return 1;
  }
  return 0;
}

QString runsFile(const QString &busDir) { return QDir(busDir).filePath(QStringLiteral(".flasher.runs")); }

}  // namespace

QStringList flasherStandInRuns(const QString &busDir) {
  QFile f(runsFile(busDir));
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Dropping empty entries also removes the one after the trailing newline.
  QStringList runs = QString::fromUtf8(f.readAll()).split(u'\n');
  runs.removeAll(QString());
  return runs;
}

QStringList flasherStandInArguments(const FlasherStandInOptions &options) {
  QStringList args;
  if (options.oldVersion) args << QStringLiteral("--old-version");
  if (options.writeError) args << QStringLiteral("--write-error");
  if (options.exitCodeAfterSuccess != 0)
    args << QStringLiteral("--exit-code") << QString::number(options.exitCodeAfterSuccess);
  if (options.hang) args << QStringLiteral("--hang");
  if (options.launchError) args << QStringLiteral("--launch-error");
  args << QStringLiteral("--block-delay") << QString::number(options.blockDelayMs);
  return args;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' , so a'b becomes
// 'a'\''b'.
static QByteArray shellQuote(const QString &s) {
  QByteArray b = QFile::encodeName(s);
  b.replace('\'', "'\\''");
  return '\'' + b + '\'';
}

QString installFlasherStandIn(const QString &folder, const QString &busDir, const FlasherStandInOptions &options,
                              QString *error) {
  QString program = options.program;
  if (program.isEmpty()) {
    // Without a QCoreApplication, the folder comes from the /proc/self/exe link target with its
    // last path component cut off.
    const QString dir =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
    program = QDir(dir).filePath(QStringLiteral("zuvanto-flasher-sim"));
  }
  if (!QFileInfo(program).isExecutable()) {
    if (error) *error = QStringLiteral("flasher stand-in not found: %1").arg(program);
    return {};
  }
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(folder);
    return {};
  }
  QByteArray script = "#!/bin/sh\n# dfu-programmer stand-in for the simulated box\nexec " +
                      shellQuote(QFileInfo(program).absoluteFilePath()) + " --bus " +
                      shellQuote(QFileInfo(busDir).absoluteFilePath());
  for (const QString &a : flasherStandInArguments(options)) script += ' ' + shellQuote(a);
  script += " \"$@\"\n";
  const QString path = QDir(folder).filePath(QStringLiteral("dfu-programmer"));
  if (!SimBus::writeFileAtomically(path, script, error)) return {};
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  return path;
}

int runFlasherStandIn(const QStringList &args) {
  Options o;
  int i = 0;
  // Takes the next argument as an option's value; when none is left, the caller's break ends
  // option parsing.
  auto value = [&](QString *out) {
    if (i + 1 >= args.size()) return false;
    *out = args.at(++i);
    return true;
  };
  for (; i < args.size(); ++i) {
    const QString &a = args.at(i);
    QString v;
    if (a == QLatin1String("--bus")) {
      if (!value(&o.bus)) break;
    } else if (a == QLatin1String("--old-version")) {
      o.oldVersion = true;
    } else if (a == QLatin1String("--write-error")) {
      o.writeError = true;
    } else if (a == QLatin1String("--hang")) {
      o.hang = true;
    } else if (a == QLatin1String("--launch-error")) {
      o.launchError = true;
    } else if (a == QLatin1String("--exit-code")) {
      if (!value(&v)) break;
      o.exitCode = v.toInt();
    } else if (a == QLatin1String("--block-delay")) {
      if (!value(&v)) break;
      // The block delay is clamped to 0..10000 ms.
      o.blockDelayMs = qBound(0, v.toInt(), 10000);
    } else if (a == QLatin1String("--")) {
      ++i;
      break;
    } else {
      break;
    }
  }
  const QStringList dfu = args.mid(i);
  // The run is logged before any argument check, so usage errors are recorded too: working folder,
  // then the arguments, joined by tabs.
  if (!o.bus.isEmpty())
    SimBus::appendLineAtomically(runsFile(o.bus), (QStringList{QDir::currentPath()} + dfu).join(u'\t').toUtf8());

  // In old-version mode every command line fails with exit 1, even a valid flash or launch.
  if (o.oldVersion) {
    if (dfu.value(0) == QLatin1String("--version")) {
      say("dfu-programmer 0.6.1\n");
      return 1;
    }
    // 0.6.1 knows none of --force, --eeprom, launch, --no-reset.
    say(kOldUsage);
    return 1;
  }
  if (dfu.value(0) == QLatin1String("--version")) {
    say("dfu-programmer 1.1.0\n");
    return 0;
  }
  // Only the atxmega32a4u target with at least a command word is accepted.
  if (dfu.size() < 2 || dfu.at(0) != QLatin1String("atxmega32a4u")) {
    say(kUsage);
    return 2;
  }
  if (dfu.at(1) == QLatin1String("flash")) return flash(o, dfu.mid(2));
  if (dfu.at(1) == QLatin1String("launch")) return launch(o, dfu.mid(2));
  say(kUsage);
  return 2;
}
