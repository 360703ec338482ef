// Measures the update's downloader on loopback: it fetches an installer from the local
// release server, taking turns with curl, which is shown beside it as a reference for
// what the machine manages. Target: at least 100 MB/s (the best round) and under 8 MB
// memory growth; far above any line a user downloads an installer over, and enough
// to show that the body streams. Also reports how far the program's resident memory rose above where it
// stood before the download (the body is meant to stream to disk, not pile up), and
// the processor time each side spent: on a small machine the throughput of both
// swings with the scheduler, their processor time far less.
//
//   bench_download <source folder> [megabytes] [rounds]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <sys/resource.h>

#include "downloader.h"

namespace {

const char kInstaller[] = "Zuvanto-Setup-bench.run";
constexpr double kTargetMBps = 100;
constexpr double kTargetGrowthMb = 8;

qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Processor time (user and system) of this process, or of its children that ended.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool writeInstaller(const QString &path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray block(1 << 20, '\0');
  auto *words = reinterpret_cast<quint32 *>(block.data());
  QRandomGenerator rng(4711);
  for (qint64 left = bytes; left > 0; left -= block.size()) {
    rng.fillRange(words, block.size() / 4);
    if (f.write(block.constData(), qMin<qint64>(left, block.size())) < 0) return false;
  }
  return true;
}

QByteArray digestOf(const QString &path) {
  QFile f(path);
  QCryptographicHash h(QCryptographicHash::Sha256);
  return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

struct Run {
  double seconds = -1;
  double cpu = 0;
  qint64 growthKiB = 0;
};

Run downloadWithProgram(const QUrl &url, const QString &target, const QByteArray &caPem) {
  UpdateDownloader d;
  d.setExtraCaCertificatesPem(caPem);
  QEventLoop loop;
  QObject::connect(&d, &UpdateDownloader::finished, &loop, &QEventLoop::quit);
  const qint64 before = residentKiB();
  qint64 peak = before;
  QObject::connect(&d, &UpdateDownloader::progress, [&peak] { peak = qMax(peak, residentKiB()); });
  QElapsedTimer clock;
  clock.start();
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  d.start(url, target);
  loop.exec();
  Run r;
  r.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
  if (d.result() != UpdateDownloader::Result::Ok) {
    std::fprintf(stderr, "download failed: %s\n", qPrintable(d.errorText()));
    return r;
  }
  r.seconds = clock.nsecsElapsed() / 1e9;
  r.growthKiB = peak - before;
  return r;
}

Run downloadWithCurl(const QUrl &url, const QString &target, const QString &caFile) {
  QProcess curl;
  Run r;
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);  // the server has not ended: curl's alone
  QElapsedTimer clock;
  clock.start();
  curl.start(QStringLiteral("curl"),
             {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
              QStringLiteral("--cacert"), caFile, QStringLiteral("-o"), target, url.toString()});
  if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
    std::fprintf(stderr, "curl failed: %s%s\n", qPrintable(curl.errorString()),
                 curl.readAllStandardError().constData());
    return r;
  }
  r.seconds = clock.nsecsElapsed() / 1e9;
  r.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s <source folder> [megabytes] [rounds]\n", argv[0]);
    return 2;
  }
  const QString src = args.at(1);
  const qint64 megabytes = args.value(2, QStringLiteral("100")).toLongLong();
  const int rounds = qMax(1, args.value(3, QStringLiteral("3")).toInt());
  const QString fixtures = src + QStringLiteral("/tests/fixtures/webupdate/");
  const QString caFile = fixtures + QStringLiteral("test-ca.pem");
  QFile ca(caFile);
  if (!ca.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(caFile));
    return 2;
  }
  const QByteArray caPem = ca.readAll();

  QTemporaryDir served, received;
  const QString installer = served.filePath(QString::fromLatin1(kInstaller));
  if (!writeInstaller(installer, megabytes * 1000 * 1000)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(installer));
    return 2;
  }
  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(QStringLiteral("python3"), {src + QStringLiteral("/scripts/release-server"), QStringLiteral("--dir"),
                                           served.path(), QStringLiteral("--quiet")});
  if (!server.waitForReadyRead(30000)) {
    std::fprintf(stderr, "the release server did not start\n");
    return 1;
  }
  const QUrl url = QUrl(QString::fromUtf8(server.readLine().trimmed())).resolved(QUrl(QString::fromLatin1(kInstaller)));
  const QByteArray want = digestOf(installer);

  double program = 0, curl = 0;
  double programCpu = 1e9, curlCpu = 1e9;
  qint64 growth = 0;
  for (int i = 0; i < rounds; ++i) {
    const QString viaCurl = received.filePath(QStringLiteral("curl.run"));
    const QString viaProgram = received.filePath(QStringLiteral("program.run"));
    const Run c = downloadWithCurl(url, viaCurl, caFile);
    const Run p = downloadWithProgram(url, viaProgram, caPem);
    if (c.seconds < 0 || p.seconds < 0 || digestOf(viaCurl) != want || digestOf(viaProgram) != want) {
      std::fprintf(stderr, "a download failed or arrived changed\n");
      return 1;
    }
    const double mb = megabytes;
    std::printf("round %d: curl %.1f MB/s (%.2f s CPU), downloader %.1f MB/s (%.2f s CPU), memory growth %.1f MB\n",
                i + 1, mb / c.seconds, c.cpu, mb / p.seconds, p.cpu, p.growthKiB / 1024.0);
    std::fflush(stdout);
    curl = qMax(curl, mb / c.seconds);
    program = qMax(program, mb / p.seconds);
    curlCpu = qMin(curlCpu, c.cpu);
    programCpu = qMin(programCpu, p.cpu);
    growth = qMax(growth, p.growthKiB);
    QFile::remove(viaCurl);
    QFile::remove(viaProgram);
  }
  server.terminate();
  server.waitForFinished(5000);

  const double growthMb = growth / 1024.0;
  const bool met = program >= kTargetMBps && growthMb < kTargetGrowthMb;
  std::printf("\n%lld MB installer, best of %d rounds each:\n", megabytes, rounds);
  std::printf(
      "  downloader  %8.1f MB/s (target >= %.0f MB/s)\n  curl        %8.1f MB/s (for reference)\n"
      "  ratio       %8.2f x curl\n",
      program, kTargetMBps, curl, program / curl);
  std::printf("  processor time per download (least of the rounds): curl %.2f s, downloader %.2f s\n", curlCpu,
              programCpu);
  std::printf("  memory growth during the download: %.1f MB (largest of the rounds; target < %.0f MB)\n", growthMb,
              kTargetGrowthMb);
  std::printf("%s\n", met ? "target met" : "TARGET MISSED");
  return met ? 0 : 1;
}
