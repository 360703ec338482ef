// Times the program's own handshake against the simulated box: the main window
// chooses the box's port again and again (close, open, the four queries), exactly
// as a port choice in the window does. The handshake is the port's after-open
// handler (onPortOpened) and is timed on its own; the whole port choice, with
// the close and the open around it, is shown beside it. Run through bench/handshake.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

#include "errorreport.h"
#include "mainwindow.h"
#include "programwindows.h"
#include "boxsession.h"
#include "comport.h"
#include "protocol.h"
#include "boxsimulator.h"

namespace {

// The handshake's own waits: one reply delay for each of its four queries.
constexpr double FloorMs = 4.0 * protocol::ReplyDelayMs;
constexpr double TargetAboveFloorMs = 10.0;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  int runs = 20;
  if (argc > 1) {
    bool ok = false;
    runs = QString::fromLocal8Bit(argv[1]).toInt(&ok);
    if (!ok || runs < 1) {
      std::fprintf(stderr, "usage: %s [runs (default 20)]\n", argv[0]);
      return 2;
    }
  }

  QTemporaryDir root;
  if (!root.isValid()) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  Platform platform;
  platform.configFile = root.filePath(QStringLiteral("config/Zuvanto Configurator/Config.ini"));
  platform.documentsDir = root.filePath(QStringLiteral("Documents"));
  platform.programDir = QCoreApplication::applicationDirPath();
  platform.startInstaller = [](const QString &) { return false; };
  QStringList reports;
  setErrorPresenter([&reports](const QString &text) { reports << text; });

  BoxSimulator box;
  QString error;
  if (!box.start(&error)) {
    std::fprintf(stderr, "the simulated box cannot start: %s\n", qPrintable(error));
    return 1;
  }

  auto program = std::make_unique<ProgramWindows>(platform);
  auto *combo = program->mainWindow().findChild<QComboBox *>(QStringLiteral("portList"));
  auto *versionLabel = program->mainWindow().findChild<QLabel *>(QStringLiteral("firmwareLabel"));
  combo->clear();
  combo->addItem(box.portName());
  combo->setCurrentIndex(0);

  // The handshake runs inside the choice, from its first question to its end.
  double handshakeMs = 0;
  QElapsedTimer handshakeClock;
  QObject::connect(&program->session(), &BoxSession::handshakeStarted, [&handshakeClock] { handshakeClock.start(); });
  QObject::connect(&program->session(), &BoxSession::handshakeFinished, [&handshakeClock, &handshakeMs] {
    if (handshakeClock.isValid()) handshakeMs = double(handshakeClock.nsecsElapsed()) / 1e6;
  });

  std::vector<double> times, choiceTimes;
  int failed = 0;
  QElapsedTimer clock;
  for (int i = 0; i < runs; ++i) {
    QCoreApplication::processEvents();  // the window is idle between two choices
    handshakeMs = 0;
    clock.start();
    // What the port list raises when the user chooses the port shown again.
    emit combo->activated(combo->currentIndex());
    const double choiceMs = double(clock.nsecsElapsed()) / 1e6;
    if (versionLabel->text() == QStringLiteral("V1.7") && handshakeMs > 0) {
      times.push_back(handshakeMs);
      choiceTimes.push_back(choiceMs);
    } else {
      ++failed;
    }
  }
  program.reset();

  if (times.empty()) {
    std::fprintf(stderr, "no handshake succeeded (%d runs)%s%s\n", runs, reports.isEmpty() ? "" : ": ",
                 qPrintable(reports.join(QStringLiteral(" | "))));
    return 1;
  }
  const double med = median(times);
  const double lo = *std::min_element(times.begin(), times.end());
  const double hi = *std::max_element(times.begin(), times.end());
  const bool met = med <= FloorMs + TargetAboveFloorMs;
  std::printf("handshake (onPortOpened: *D *V *c? *E?), %zu runs\n", times.size());
  std::printf("  median %7.1f ms   (%+.1f ms above the floor)\n", med, med - FloorMs);
  std::printf("  min    %7.1f ms\n", lo);
  std::printf("  max    %7.1f ms\n", hi);
  std::printf("  floor  %7.1f ms   (four %u ms waits)\n", FloorMs, unsigned(protocol::ReplyDelayMs));
  std::printf("  target median <= floor + %.0f ms: %s\n", TargetAboveFloorMs, met ? "met" : "MISSED");
  std::printf("whole port choice (close, open, handshake): median %.1f ms\n", median(choiceTimes));
  if (failed) std::printf("  %d run(s) did not identify the box and are left out\n", failed);
  return failed ? 1 : 0;
}
