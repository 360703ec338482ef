// zuvanto-box-sim: a simulated Zuvanto box on a pseudo-terminal, optionally
// plugged into a bus folder. Runs until it is killed (SIGTERM/SIGINT unplug it
// first) or until its plug is pulled (--unplug-after).
#include "boxsimulator.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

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

bool toInt(const QString &s, int lo, int hi, int *out) {
  bool ok = false;
  const int v = s.toInt(&ok);
  if (!ok || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Replaced whole, so that a reader never sees a half-written record.
void saveReceived(const QString &path, const QByteArray &bytes) { saveFileWhole(path, bytes); }

}  // namespace

int main(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  BoxSimOptions o;
  QString bus, receivedFile, instance = QStringLiteral("SIM1");
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args.at(i);
    auto next = [&](QString *v) {
      if (i + 1 >= args.size()) return false;
      *v = args.at(++i);
      return true;
    };
    auto bad = [&]() {
      std::fprintf(stderr, "zuvanto-box-sim: bad or incomplete option %s (see --help)\n", qPrintable(a));
      return 2;
    };
    QString v;
    int n = 0;
    if (a == QLatin1String("--help")) {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == QLatin1String("--bus")) {
      if (!next(&bus)) return bad();
    } else if (a == QLatin1String("--received")) {
      if (!next(&receivedFile)) return bad();
    } else if (a == QLatin1String("--instance")) {
      if (!next(&instance)) return bad();
    } else if (a == QLatin1String("--ident")) {
      if (!next(&v)) return bad();
      o.identification = v.toLocal8Bit();
    } else if (a == QLatin1String("--version")) {
      if (!next(&v) || v.size() != 4) return bad();
      o.versionDigits = v.toLatin1();
    } else if (a == QLatin1String("--compat")) {
      if (!next(&v) || !toInt(v, 0, 255, &n)) return bad();
      o.compatible = quint8(n);
    } else if (a == QLatin1String("--switch-time")) {
      if (!next(&v) || !toInt(v, 0, 25500, &n)) return bad();
      o.switchTime = quint8(n / 100);
    } else if (a == QLatin1String("--reply-delay")) {
      if (!next(&v) || !toInt(v, 0, 600000, &o.replyDelayMs)) return bad();
    } else if (a == QLatin1String("--byte-gap")) {
      if (!next(&v) || !toInt(v, 0, 60000, &o.replyByteGapMs)) return bad();
    } else if (a == QLatin1String("--bootloader-delay")) {
      if (!next(&v) || !toInt(v, 0, 600000, &o.bootloaderDelayMs)) return bad();
    } else if (a == QLatin1String("--restart-delay")) {
      if (!next(&v) || !toInt(v, 0, 600000, &o.restartDelayMs)) return bad();
    } else if (a == QLatin1String("--unplug-after")) {
      if (!next(&v) || !toInt(v, 1, 1 << 30, &o.unplugAfterBytes)) return bad();
    } else if (a == QLatin1String("--silent")) {
      o.silent = true;
    } else if (a == QLatin1String("--no-ident")) {
      o.noIdentification = true;
    } else if (a == QLatin1String("--non-hex-version")) {
      o.nonHexVersion = true;
    } else if (a == QLatin1String("--version-no-lf")) {
      o.versionWithoutLf = true;
    } else if (a == QLatin1String("--ident-no-lf")) {
      o.identificationWithoutLf = true;
    } else if (a == QLatin1String("--long-ident")) {
      o.longIdentification = true;
    } else if (a == QLatin1String("--garbage")) {
      o.garbage = true;
    } else if (a == QLatin1String("--endless-ident")) {
      o.endlessIdentification = true;
    } else if (a == QLatin1String("--echo")) {
      o.echo = true;
    } else {
      return bad();
    }
  }

  // The signals are taken synchronously below; block them before the simulator's
  // thread exists so that it inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  BoxSimulator sim(o);
  QString error;
  const bool ok = bus.isEmpty() ? sim.start(&error) : sim.plugIn(bus, instance, &error);
  if (!ok) {
    std::fprintf(stderr, "zuvanto-box-sim: %s\n", qPrintable(error));
    return 1;
  }

  QString shownPort, shownFile;
  qsizetype savedBytes = -1;
  for (;;) {
    if (!receivedFile.isEmpty()) {
      const QByteArray received = sim.received();
      if (received.size() != savedBytes) {
        saveReceived(receivedFile, received);
        savedBytes = received.size();
      }
    }
    const QString port = sim.portName(), file = sim.busFilePath();
    if (port != shownPort || file != shownFile) {
      if (!port.isEmpty()) std::printf("port %s\n", qPrintable(port));
      if (!file.isEmpty()) std::printf("%s %s\n", port.isEmpty() ? "bootloader" : "bus file", qPrintable(file));
      std::fflush(stdout);
      shownPort = port;
      shownFile = file;
    }
    if (sim.state() == BoxSimulator::State::Off) break;
    timespec wait{0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&stopSignals, nullptr, &wait);
    if (sig > 0) break;
    if (sig < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  sim.unplug();
  std::printf("unplugged\n");
  return 0;
}
