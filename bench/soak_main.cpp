// Long use of the program against the simulated box: the box is plugged into the bus
// folder and pulled again and again, with the program's real waits after each USB
// notification; each plug-in runs a handshake, and between plug-in and pull the remote
// window's keys are pressed and released with the mouse. Resident memory and open file
// descriptors are sampled at the start and every 50 cycles; what grows over the run
// is what the program (or the simulator beside it in this process) keeps. Each cycle
// also times plug-in to the connection shown: from the box's file landing in the bus
// folder until the event loop runs again with the box connected and identified, which
// is when the window repaints. Run through bench/soak.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "errorreport.h"
#include "benchsupport.h"
#include "comport.h"
#include "protocol.h"
#include "devicesources.h"
#include "portenumerator.h"
#include "usbwatcher.h"
#include "usbwatcherbackend.h"
#include "hotplugrules.h"
#include "boxsimulator.h"
#include "mainwindow.h"
#include "programwindows.h"
#include "boxsession.h"
#include "remotewindow.h"

namespace {

constexpr int DefaultCycles = 300;
constexpr int SampleEvery = 50;
constexpr int BoundMs = 20000;  // only turns a hang into a failed cycle
constexpr qint64 MemoryTargetKb = 1024;
constexpr double ConnectedTargetMs = 2100;  // one settle wait of 1800 ms and the handshake
const QByteArray HandshakeBytes = QByteArray("*D") + "*V" + "*c?" + "*E?";

struct Sample {
  int cycle;
  qint64 residentKb;
  int descriptors;
};

qint64 residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

int openDescriptors() {
  std::error_code failed;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end; it.increment(failed))
    ++n;
  return n - 1;  // the listing's own descriptor
}

// Prints median and maximum of the plug-in-to-connected times; returns the median
// (infinite when no cycle connected).
double printConnectedTimes(QList<qint64> ms) {
  if (ms.isEmpty()) {
    std::printf("  plug-in to connected: no cycle connected\n");
    return std::numeric_limits<double>::infinity();
  }
  std::sort(ms.begin(), ms.end());
  const qsizetype n = ms.size();
  const double median = n % 2 ? double(ms.at(n / 2)) : (ms.at(n / 2 - 1) + ms.at(n / 2)) / 2.0;
  std::printf("  plug-in to connected: median %.0f ms, maximum %lld ms (%lld cycles)\n", median, ms.last(), qint64(n));
  return median;
}

Sample sample(int cycle) { return {cycle, residentKb(), openDescriptors()}; }

void print(const Sample &s, const Sample &start) {
  std::printf("  cycle %4d   resident %7lld kB (%+6lld)   descriptors %4d (%+d)\n", s.cycle, s.residentKb,
              s.residentKb - start.residentKb, s.descriptors, s.descriptors - start.descriptors);
  std::fflush(stdout);
}

// One program and one box on a bus folder, as a user with the box on a cable has them.
class Soak {
 public:
  bool start(const QString &root);
  // Plugs the box in, checks the handshake, presses keys, pulls the box. Empty when
  // the cycle went as it should, otherwise what went wrong.
  QString cycle(int n);
  QStringList reports;
  int failedHandshakes = 0;
  QList<qint64> connectedMs;  // per cycle whose plug-in connected

 private:
  QString plugIn();
  QString pressKeys(int n);
  QString pull();
  QString waitForNotifications(int more);
  bool remoteWindowOpen();

  QString m_bus;
  Platform m_platform;
  BoxSimulator m_box;
  std::unique_ptr<ProgramWindows> m_program;
  int m_handled = 0;  // USB notifications whose handlers have finished
};

bool Soak::start(const QString &root) {
  m_bus = root + QStringLiteral("/bus");
  const QString config = root + QStringLiteral("/config/Zuvanto Configurator/Config.ini");
  QDir().mkpath(m_bus);
  QDir().mkpath(QFileInfo(config).path());
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly) || file.write("[Application]\nLanguage=en\n") < 0) return false;
  file.close();
  m_platform.configFile = config;
  m_platform.documentsDir = root + QStringLiteral("/Documents");
  m_platform.programDir = QCoreApplication::applicationDirPath();
  m_platform.startInstaller = [](const QString &) { return false; };
  m_platform.networkDisconnected = [] { return true; };  // the start-up update check stays local
  useBusFolder(m_platform, m_bus);
  setErrorPresenter([this](const QString &text) { reports << text; });

  m_program = std::make_unique<ProgramWindows>(m_platform);
  UsbWatcher *usb = m_program->hotplug().watcher();
  if (!usb) return false;
  // Counts the notifications the program has finished handling: connected after the
  // hot-plug rules, so it runs once they are done.
  for (auto signal : {&UsbWatcher::usbArrived, &UsbWatcher::usbRemoved})
    QObject::connect(usb, signal, usb, [this] { ++m_handled; });
  m_program->mainWindow().show();
  return QTest::qWaitForWindowExposed(&m_program->mainWindow());
}

QString Soak::waitForNotifications(int more) {
  const int wanted = m_handled + more;
  if (!runUntil([&] { return m_handled >= wanted; }, BoundMs))
    return QStringLiteral("%1 of %2 USB notifications handled").arg(m_handled - wanted + more).arg(more);
  return {};
}

QString Soak::plugIn() {
  QString error;
  m_box.clearReceived();
  MainWindow &main = m_program->mainWindow();
  const auto version = [&main] { return main.findChild<QLabel *>(QStringLiteral("firmwareLabel"))->text(); };
  const int handledBefore = m_handled;
  QElapsedTimer clock;
  clock.start();
  if (!m_box.plugIn(m_bus, QStringLiteral("SIM1"), &error))
    return QStringLiteral("the simulated box cannot be plugged in: ") + error;
  if (runUntil([&] { return m_program->session().port().connected() && version() == QStringLiteral("V1.7"); }, BoundMs))
    connectedMs.append(clock.elapsed());
  // The bus tells of the box once.
  if (const QString late = waitForNotifications(handledBefore + 1 - m_handled); !late.isEmpty()) return late;
  if (!m_program->session().port().connected() || m_program->session().port().portName() != m_box.portName())
    return QStringLiteral("port %1 not open (open: %2)").arg(m_box.portName(), m_program->session().port().portName());
  if (version() != QStringLiteral("V1.7") || m_box.received() != HandshakeBytes)
    return QStringLiteral("handshake failed: version \"%1\", the box received \"%2\"")
        .arg(version(), QString::fromLatin1(m_box.received().toHex(' ')));
  return {};
}

bool Soak::remoteWindowOpen() {
  RemoteWindow &remote = m_program->remoteWindow();
  if (!remote.isVisible())
    QTest::mouseClick(m_program->mainWindow().findChild<QToolButton *>(QStringLiteral("remoteButton")), Qt::LeftButton);
  return QTest::qWaitForWindowExposed(&remote);
}

// Presses and releases the keys of one row of the remote window's first channel area.
QString Soak::pressKeys(int n) {
  if (!remoteWindowOpen()) return QStringLiteral("the remote window did not open");
  const int row = n % 4;
  QByteArray expected;
  m_box.clearReceived();
  for (int column = 0; column < 4; ++column) {
    const QString name = QStringLiteral("keyButton%1").arg(row * 4 + column + 1);
    auto *key = m_program->remoteWindow().findChild<QToolButton *>(name);
    if (!key) return name + QStringLiteral(" missing");
    QTest::mousePress(key, Qt::LeftButton);
    QTest::mouseRelease(key, Qt::LeftButton);
    expected += protocol::cmdEasyWaveKey(row, column) + protocol::cmdKeyRelease();
  }
  m_box.waitForReceived(int(expected.size()), BoundMs);
  if (m_box.received() != expected)
    return QStringLiteral("keys sent \"%1\" instead of \"%2\"")
        .arg(QString::fromLatin1(m_box.received().toHex(' ')), QString::fromLatin1(expected.toHex(' ')));
  return {};
}

QString Soak::pull() {
  m_box.unplug();
  if (const QString late = waitForNotifications(1); !late.isEmpty()) return late;
  if (m_program->session().port().connected()) return QStringLiteral("the port stayed open after the box was pulled");
  return {};
}

QString Soak::cycle(int n) {
  QString failure = plugIn();
  if (!failure.isEmpty())
    ++failedHandshakes;
  else
    failure = pressKeys(n);
  const QString pulled = pull();
  return failure.isEmpty() ? pulled : failure;
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const int cycles = cyclesArgument(argc, argv, DefaultCycles);
  if (cycles == 0) return 2;

  QTemporaryDir root;
  Soak soak;
  if (!root.isValid() || !soak.start(root.path())) {
    std::fprintf(stderr, "the program cannot be started on a bus folder\n");
    return 1;
  }

  std::printf("soak: box plugged in and pulled %d times (waits %u ms + %u ms, one notification each way)\n", cycles,
              unsigned(HotplugRules::ArrivalWaitMs), unsigned(HotplugRules::RemovalWaitMs));
  // The first cycle creates what the program creates once (the remote window's
  // pictures, the first port's buffers); growth is counted from the end of it.
  const Sample start = sample(0);
  print(start, start);
  Sample first = start, last = start;
  int failed = 0;
  QElapsedTimer clock;
  clock.start();
  for (int n = 1; n <= cycles; ++n) {
    if (const QString failure = soak.cycle(n); !failure.isEmpty()) {
      ++failed;
      std::printf("  cycle %4d failed: %s\n", n, qPrintable(failure));
    }
    if (n == 1 || n % SampleEvery == 0 || n == cycles) print(last = sample(n), start);
    if (n == 1) first = last;
  }

  const qint64 growthKb = last.residentKb - first.residentKb;
  const int leaked = last.descriptors - start.descriptors;
  std::printf("%d cycles in %.0f s\n", cycles, double(clock.elapsed()) / 1000.0);
  std::printf("  failed handshakes %d\n", soak.failedHandshakes);
  const double connectedMedianMs = printConnectedTimes(soak.connectedMs);
  std::printf("  failed cycles     %d\n", failed);
  std::printf("  descriptors       %+d\n", leaked);
  std::printf("  resident memory   %+lld kB after the first cycle (%+lld kB in it)\n", growthKb,
              first.residentKb - start.residentKb);
  std::printf("  error reports     %d%s%s\n", int(soak.reports.size()), soak.reports.isEmpty() ? "" : ": ",
              qPrintable(soak.reports.join(QStringLiteral(" | "))));
  const bool met = failed == 0 && leaked <= 0 && growthKb < MemoryTargetKb && soak.reports.isEmpty() &&
                   connectedMedianMs <= ConnectedTargetMs;
  std::printf(
      "  target (no failure, no descriptor leaked, memory growth under %lld kB, plug-in to connected within %.0f ms): "
      "%s\n",
      MemoryTargetKb, ConnectedTargetMs, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
