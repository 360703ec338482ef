// Measures the MQTT bridge: the real zuvanto-ctl bridge against a real Mosquitto broker
// and the simulated box. Prints the time from publishing a key command to the first
// byte at the box (median, 99th percentile), the bridge's resident memory and whether
// it links Qt Widgets, and, with the shortest keep-alive (5 s) while the box is pulled
// and plugged in again (the hot-plug rules' busy waits of 0.8 s and 1.8 s and the
// handshake), the longest gap between the bridge's keep-alive pings and the broker's
// time-outs.
// Run through bench/bridge.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchsupport.h"
#include "boxsimulator.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"

namespace {

constexpr double TargetLatencyMs = 20.0;
constexpr double TargetMemoryMb = 20.0;
// libmosquitto's shortest keep-alive; the broker ends a client silent for 1.5 of them.
constexpr int KeepAliveS = 5;
constexpr int PlugCycles = 8;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[index];
}

double residentMb(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
  const QRegularExpressionMatch match = rss.match(QString::fromLatin1(status.readAll()));
  return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

bool linksWidgets(const QString &program) {
  QProcess ldd;
  ldd.start(QStringLiteral("ldd"), {program});
  ldd.waitForFinished(10000);
  return ldd.readAllStandardOutput().contains("Widgets");
}

int fail(const char *what) {
  std::fprintf(stderr, "bench_bridge: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int presses = cyclesArgument(argc, argv, 200);
  if (presses == 0) return 2;
  QTemporaryDir root;
  const QString bus = root.filePath(QStringLiteral("bus"));
  QDir().mkpath(bus);

  // The broker's log lines with the time they arrived (it flushes each line); declared
  // before the broker, whose last lines may arrive while it is stopped.
  QElapsedTimer clock;
  clock.start();
  QList<qint64> packetTimes;  // of the bridge's packets, as the broker logs them
  QByteArray bridgeId;
  int timeouts = 0;
  QByteArray pending;
  BrokerOptions brokerOptions;
  brokerOptions.logEverything = true;
  MosquittoBroker broker(brokerOptions);
  QString error;
  if (!broker.start(&error)) return fail(qPrintable(error));
  QObject::connect(broker.process(), &QProcess::readyRead, [&] {
    pending += broker.process()->readAll();
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      // The bridge is the client with the short keep-alive; the broker counts every
      // packet it sends, pings and publications alike.
      static const QRegularExpression connected(
          QStringLiteral("New client connected from \\S+ as (\\S+) \\(.*k%1\\)").arg(KeepAliveS));
      const QRegularExpressionMatch match = connected.match(QString::fromUtf8(line));
      if (match.hasMatch()) bridgeId = match.captured(1).toUtf8();
      if (!bridgeId.isEmpty() && line.contains("Received ") &&
          (line.endsWith(" from " + bridgeId) || line.contains(" from " + bridgeId + " ")))
        packetTimes.append(clock.elapsed());
      if (line.contains("exceeded timeout")) ++timeouts;
    }
  });

  BoxSimulator box;
  if (!box.plugIn(bus, QStringLiteral("SIM1"), &error)) return fail(qPrintable(error));
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/zuvanto-ctl");
  QProcess bridge;
  bridge.start(program, {QStringLiteral("--usb-bus"), bus, QStringLiteral("bridge"), QStringLiteral("--broker"),
                         broker.url(), QStringLiteral("--topic-prefix"), QStringLiteral("bench"),
                         QStringLiteral("--keepalive"), QString::number(KeepAliveS)});
  MqttTestClient client;
  if (!client.connect(broker.port()) || !client.subscribe(QStringLiteral("bench/#")))
    return fail("the client cannot connect");
  if (!runUntil([&] { return client.last(QStringLiteral("bench/sim1/availability")) == "online"; }, 20000)) {
    std::fputs(bridge.readAllStandardError().constData(), stderr);
    return fail("the bridge did not come online");
  }

  // Each press: published, first byte at the box, then the release after the hold.
  std::vector<double> latencies;
  for (int i = 0; i < presses; ++i) {
    const int before = int(box.received().size());
    QElapsedTimer sent;
    sent.start();
    if (!client.publish(QStringLiteral("bench/sim1/easywave/4/0/press"), "PRESS")) return fail("publish failed");
    if (!box.waitForReceived(before + 1, 5000)) return fail("the press did not reach the box");
    latencies.push_back(double(sent.nsecsElapsed()) / 1e6);
    if (!runUntil([&] { return box.received().size() >= before + 6; }, 5000)) return fail("no release");
  }
  const double memoryMb = residentMb(bridge.processId());

  // Keep-alive while the box comes and goes.
  const qint64 plugStart = clock.elapsed();
  for (int cycle = 0; cycle < PlugCycles; ++cycle) {
    box.unplug();
    runUntil([&] { return client.last(QStringLiteral("bench/sim1/availability")) == "offline"; }, 20000);
    if (!box.plugIn(bus, QStringLiteral("SIM1"), &error)) return fail(qPrintable(error));
    runUntil([&] { return client.last(QStringLiteral("bench/sim1/availability")) == "online"; }, 20000);
    client.clear();
  }
  const qint64 plugEnd = clock.elapsed();
  bridge.terminate();
  bridge.waitForFinished(20000);
  const int connections = int(bridge.readAllStandardError().count("Connected to the broker"));

  qint64 longestGap = 0;
  qint64 previous = plugStart;
  for (qint64 at : packetTimes) {
    if (at < plugStart) continue;
    longestGap = std::max(longestGap, at - previous);
    previous = at;
  }
  longestGap = std::max(longestGap, plugEnd - previous);

  std::printf(
      "presses: %d; publish -> first byte at the box: median %.2f ms, p99 %.2f ms, max %.2f ms "
      "(target: under %.0f ms)\n",
      presses, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), TargetLatencyMs);
  std::printf("resident memory of the bridge: %.1f MB (target: under %.0f MB); links Qt Widgets: %s\n", memoryMb,
              TargetMemoryMb, linksWidgets(program) ? "yes" : "no");
  std::printf(
      "keep-alive %d s over %d unplug/plug cycles (%.1f s): longest silence of the bridge %lld ms "
      "(broker's limit %d ms), broker time-outs %d, connections %d\n",
      KeepAliveS, PlugCycles, double(plugEnd - plugStart) / 1000.0, static_cast<long long>(longestGap),
      KeepAliveS * 1500, timeouts, connections);
  return 0;
}
