#include "boxsimulator.h"

#include "simbus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// While the box waits in its bootloader it looks for the flasher's launch request
// this often; the request is a file, so there is nothing to wake up on.
constexpr int kBootloaderPollMs = 50;
// Endless identification: one chunk per interval, as fast as a slow link.
constexpr int kStreamIntervalMs = 10;
constexpr int kStreamChunk = 16;

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct BoxSimulator::Private {
  mutable std::mutex m;
  mutable std::condition_variable cv;

  // Shared, guarded by m.
  BoxSimOptions opt;
  State state = State::Off;
  QString busDir, instance, portName, busFile;
  QByteArray rx;
  QList<qint64> rxTimes;
  QStringList flashLog;
  bool stop = false;
  bool launchRequested = false;
  QByteArray launchVersion;

  std::thread thread;
  int wake[2] = {-1, -1};
  QElapsedTimer clock;

  // The worker's own (the caller's thread touches them only while no worker runs).
  int master = -1;
  int slave = -1;  // held open so the master never sees a hang-up when no one else has the port
  QByteArray pending;
  struct Out {
    qint64 due;
    QByteArray bytes;
  };
  std::deque<Out> out;
  bool outBlocked = false;
  bool streaming = false;
  qint64 nextStream = 0;
  int streamPos = 0;
  qint64 nextGarbage = 0;
  qint64 bootloaderDue = -1;
  bool bootloaderShown = false;
  qint64 restartDue = -1;
  QByteArray restartVersion;
  qint64 portBytes = 0;
  QRandomGenerator rng;

  qint64 now() const { return clock.elapsed(); }

  void wakeUp() const {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
  }

  BoxSimOptions options() const {
    std::lock_guard<std::mutex> g(m);
    return opt;
  }

  bool openPort(QString *error) {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) {
      if (error) *error = QStringLiteral("posix_openpt: %1").arg(QString::fromLocal8Bit(strerror(errno)));
      return false;
    }
    char name[256];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
      if (error) *error = QStringLiteral("pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
      ::close(fd);
      return false;
    }
    // Children of the program (the flasher) must not inherit the master, or
    // pulling the plug would not hang the port up.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      ::cfsetispeed(&t, B9600);
      ::cfsetospeed(&t, B9600);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
      if (error)
        *error =
            QStringLiteral("open %1: %2").arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(strerror(errno)));
      ::close(fd);
      return false;
    }
    master = fd;
    slave = s;
    pending.clear();
    out.clear();
    outBlocked = false;
    streaming = false;
    portBytes = 0;
    std::lock_guard<std::mutex> g(m);
    portName = QString::fromLocal8Bit(name);
    return true;
  }

  // Closing the master hangs up every open end of the port.
  void closePort() {
    closeFd(slave);
    closeFd(master);
    pending.clear();
    out.clear();
    outBlocked = false;
    streaming = false;
    std::lock_guard<std::mutex> g(m);
    portName.clear();
  }

  bool writeBoxFile(QString *error) {
    QString dir, inst, port;
    {
      std::lock_guard<std::mutex> g(m);
      dir = busDir;
      inst = instance;
      port = portName;
    }
    if (dir.isEmpty()) return true;
    const QString path = SimBus::boxFile(dir, inst);
    if (!SimBus::writeFileAtomically(path, (SimBus::boxDevicePath(inst) + '\n' + port + '\n').toUtf8(), error))
      return false;
    std::lock_guard<std::mutex> g(m);
    busFile = path;
    return true;
  }

  void removeBusFiles() {
    QString dir, inst;
    {
      std::lock_guard<std::mutex> g(m);
      dir = busDir;
      inst = instance;
      busFile.clear();
    }
    if (dir.isEmpty()) return;
    const QString boot = SimBus::bootloaderFile(dir, inst);
    QFile::remove(SimBus::boxFile(dir, inst));
    QFile::remove(boot);
    QFile::remove(SimBus::memoryFile(boot));
    QFile::remove(SimBus::launchFile(boot));
  }

  void setState(BoxSimulator *q, State s) {
    {
      std::lock_guard<std::mutex> g(m);
      if (state == s) return;
      state = s;
    }
    cv.notify_all();
    emit q->stateChanged(s);
  }

  void enqueue(const QByteArray &bytes, const BoxSimOptions &o) {
    qint64 due = now() + std::max(0, o.replyDelayMs);
    if (!out.empty()) due = std::max(due, out.back().due);
    if (o.replyByteGapMs > 0) {
      for (char c : bytes) {
        out.push_back({due, QByteArray(1, c)});
        due += o.replyByteGapMs;
      }
    } else {
      out.push_back({due, bytes});
    }
  }

  void flushDue() {
    outBlocked = false;
    const qint64 t = now();
    while (!out.empty() && out.front().due <= t && master >= 0) {
      QByteArray &b = out.front().bytes;
      const ssize_t n = ::write(master, b.constData(), size_t(b.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        outBlocked = true;  // the port's input queue is full: retry when it drains
        return;
      }
      if (n < b.size()) {
        b.remove(0, int(n));
        outBlocked = true;
        return;
      }
      out.pop_front();
    }
  }

  // Unasked bytes are dropped when the port's queue is full, as a box would lose them.
  void writeUnasked(const QByteArray &bytes) {
    if (master >= 0) {
      [[maybe_unused]] ssize_t n = ::write(master, bytes.constData(), size_t(bytes.size()));
    }
  }

  // One complete command; returns true when the box leaves for its bootloader.
  bool handle(const QByteArray &cmd, BoxSimulator *q) {
    BoxSimOptions o = options();
    const char letter = cmd.at(1);
    const bool query = cmd.size() == 3 && cmd.at(2) == '?';
    if (o.echo) {
      enqueue(cmd, o);
      return false;
    }
    switch (letter) {
      case 'D': {
        if (o.silent || o.noIdentification) break;
        if (o.endlessIdentification) {
          enqueue("*D", o);
          streaming = true;
          streamPos = 0;
          nextStream = out.back().due;
          break;
        }
        const QByteArray text = o.longIdentification ? longIdentificationText() : o.identification;
        enqueue("*D" + text + (o.identificationWithoutLf ? "" : "\n"), o);
        break;
      }
      case 'V': {
        if (o.silent) break;
        QByteArray digits = o.versionDigits;
        if (o.nonHexVersion) {
          if (digits.size() < 4) digits = digits.leftJustified(4, '0');
          digits[2] = 'G';
        }
        enqueue("*V" + digits + (o.versionWithoutLf ? "" : "\n"), o);
        break;
      }
      case 'c':
      case 'E': {
        if (query) {
          if (!o.silent)
            enqueue(QByteArray("*") + letter + char(letter == 'c' ? o.compatible : o.switchTime) + '\n', o);
        } else {
          std::lock_guard<std::mutex> g(m);
          (letter == 'c' ? opt.compatible : opt.switchTime) = quint8(cmd.at(2));
        }
        break;
      }
      case 'a': {
        std::lock_guard<std::mutex> g(m);
        opt.irAddress = quint8(cmd.at(2));
        break;
      }
      case 'U':
        enterBootloader(q, o);
        return true;
      default:  // "*t", "*i", "*e", "**": taken without reply
        break;
    }
    return false;
  }

  static int commandLength(char letter) {
    switch (letter) {
      case 'D':
      case 'V':
      case 'e':
      case '*':
      case 'U':
        return 2;
      case 'a':
      case 'c':
      case 'E':
        return 3;
      case 't':
      case 'i':
        return 4;
      default:
        return 0;
    }
  }

  void enterBootloader(BoxSimulator *q, const BoxSimOptions &o) {
    closePort();
    QString dir;
    {
      std::lock_guard<std::mutex> g(m);
      dir = busDir;
      if (!dir.isEmpty()) QFile::remove(SimBus::boxFile(dir, instance));
      busFile.clear();
    }
    bootloaderShown = false;
    bootloaderDue = dir.isEmpty() ? -1 : now() + std::max(0, o.bootloaderDelayMs);
    restartDue = -1;
    setState(q, State::Bootloader);
  }

  void showBootloader() {
    bootloaderDue = -1;
    QString dir, inst;
    {
      std::lock_guard<std::mutex> g(m);
      dir = busDir;
      inst = instance;
    }
    const QString boot = SimBus::bootloaderFile(dir, inst);
    QFile::remove(SimBus::memoryFile(boot));
    QFile::remove(SimBus::launchFile(boot));
    if (SimBus::writeFileAtomically(boot, (SimBus::bootloaderDevicePath(inst) + '\n').toUtf8())) {
      bootloaderShown = true;
      std::lock_guard<std::mutex> g(m);
      busFile = boot;
    }
  }

  // Reads what the flasher wrote, takes the bootloader off the bus and schedules the restart.
  void leaveBootloader(const QByteArray &forcedVersion, const BoxSimOptions &o) {
    QString dir, inst;
    {
      std::lock_guard<std::mutex> g(m);
      dir = busDir;
      inst = instance;
    }
    QByteArray version;
    QStringList records;
    if (!dir.isEmpty()) {
      const QString boot = SimBus::bootloaderFile(dir, inst);
      QFile mem(SimBus::memoryFile(boot));
      if (mem.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = mem.readAll().split('\n');
        for (const QByteArray &line : lines) {
          if (line.startsWith("version "))
            version = line.mid(8).trimmed();
          else if (!line.trimmed().isEmpty())
            records << QString::fromUtf8(line);
        }
      }
      QFile::remove(SimBus::launchFile(boot));
      QFile::remove(SimBus::memoryFile(boot));
      QFile::remove(boot);
    }
    if (!forcedVersion.isEmpty()) version = forcedVersion;
    {
      std::lock_guard<std::mutex> g(m);
      flashLog << records << QStringLiteral("launch");
      busFile.clear();
    }
    restartVersion = version;
    bootloaderDue = -1;
    bootloaderShown = false;
    restartDue = now() + std::max(0, o.restartDelayMs);
  }

  bool restart(BoxSimulator *q) {
    restartDue = -1;
    if (!restartVersion.isEmpty()) {
      std::lock_guard<std::mutex> g(m);
      opt.versionDigits = restartVersion;
    }
    restartVersion.clear();
    if (!openPort(nullptr)) return false;
    writeBoxFile(nullptr);
    setState(q, State::Serial);
    return true;
  }
};

BoxSimulator::BoxSimulator(const BoxSimOptions &options, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>()) {
  d->opt = options;
  d->clock.start();
  if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0) d->wake[0] = d->wake[1] = -1;
}

BoxSimulator::~BoxSimulator() {
  unplug();
  if (d->thread.joinable()) d->thread.join();  // only when unplug() ran on the worker itself
  closeFd(d->wake[0]);
  closeFd(d->wake[1]);
}

bool BoxSimulator::start(QString *error) { return plugIn(QString(), QString(), error); }

bool BoxSimulator::plugIn(const QString &busDir, const QString &instance, QString *error) {
  if (d->thread.joinable() && d->thread.get_id() != std::this_thread::get_id()) {
    std::unique_lock<std::mutex> g(d->m);
    if (d->state != State::Off) {
      if (error) *error = QStringLiteral("the simulated box is already plugged in");
      return false;
    }
    g.unlock();
    d->thread.join();  // the plug was pulled by a fault; its thread has ended
  }
  if (d->thread.joinable()) {
    if (error) *error = QStringLiteral("the simulated box is already plugged in");
    return false;
  }
  if (!busDir.isEmpty() && !SimBus::isValidInstance(instance)) {
    if (error) *error = QStringLiteral("unusable instance name \"%1\"").arg(instance);
    return false;
  }
  if (d->wake[0] < 0) {
    if (error) *error = QStringLiteral("cannot create the simulator's wake-up pipe");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(d->m);
    d->busDir = busDir;
    d->instance = busDir.isEmpty() ? QString() : instance;
    d->stop = false;
    d->launchRequested = false;
    d->rng.seed(d->opt.randomSeed);
  }
  d->nextGarbage = 0;
  d->bootloaderDue = d->restartDue = -1;
  d->bootloaderShown = false;
  if (!d->openPort(error)) return false;
  if (!busDir.isEmpty()) {
    // A leftover of an earlier run of this instance would look like a second device.
    d->removeBusFiles();
    if (!d->writeBoxFile(error)) {
      d->closePort();
      return false;
    }
  }
  d->setState(this, State::Serial);
  d->thread = std::thread([this] { run(); });
  return true;
}

void BoxSimulator::unplug() {
  {
    std::lock_guard<std::mutex> g(d->m);
    d->stop = true;
  }
  d->wakeUp();
  if (d->thread.joinable() && d->thread.get_id() != std::this_thread::get_id()) d->thread.join();
}

void BoxSimulator::launch(const QByteArray &versionDigits) {
  {
    std::lock_guard<std::mutex> g(d->m);
    d->launchRequested = true;
    d->launchVersion = versionDigits;
  }
  d->wakeUp();
}

BoxSimulator::State BoxSimulator::state() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->state;
}

bool BoxSimulator::waitForState(State s, int timeoutMs) const {
  std::unique_lock<std::mutex> g(d->m);
  return d->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return d->state == s; });
}

QString BoxSimulator::portName() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->portName;
}

QString BoxSimulator::busDir() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->busDir;
}

QString BoxSimulator::instance() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->instance;
}

QString BoxSimulator::busFilePath() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->busFile;
}

BoxSimOptions BoxSimulator::options() const { return d->options(); }

void BoxSimulator::setOptions(const BoxSimOptions &options) {
  {
    std::lock_guard<std::mutex> g(d->m);
    d->opt = options;
  }
  d->wakeUp();
}

QByteArray BoxSimulator::received() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->rx;
}

QList<qint64> BoxSimulator::receivedTimes() const {
  std::lock_guard<std::mutex> g(d->m);
  return d->rxTimes;
}

void BoxSimulator::clearReceived() {
  std::lock_guard<std::mutex> g(d->m);
  d->rx.clear();
  d->rxTimes.clear();
}

bool BoxSimulator::waitForReceived(int nBytes, int timeoutMs) const {
  std::unique_lock<std::mutex> g(d->m);
  return d->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return d->rx.size() >= nBytes; });
}

QStringList BoxSimulator::flashLog() const {
  QStringList log;
  QString boot;
  {
    std::lock_guard<std::mutex> g(d->m);
    log = d->flashLog;
    if (d->state == State::Bootloader && !d->busDir.isEmpty()) boot = SimBus::bootloaderFile(d->busDir, d->instance);
  }
  if (!boot.isEmpty()) {
    QFile mem(SimBus::memoryFile(boot));
    if (mem.open(QIODevice::ReadOnly)) {
      for (const QByteArray &line : mem.readAll().split('\n'))
        if (!line.startsWith("version ") && !line.trimmed().isEmpty()) log << QString::fromUtf8(line);
    }
  }
  return log;
}

QByteArray BoxSimulator::longIdentificationText(int length) {
  static const QByteArray unit = "Zuvanto for EasyWave, a very long identification text. ";
  QByteArray text;
  while (text.size() < length) text += unit;
  text.truncate(length);
  return text;
}

void BoxSimulator::run() {
  Private &p = *d;
  for (;;) {
    BoxSimOptions o;
    bool launchNow = false;
    QByteArray forcedVersion;
    State st;
    {
      std::lock_guard<std::mutex> g(p.m);
      if (p.stop) break;
      o = p.opt;
      st = p.state;
      if (p.launchRequested) {
        p.launchRequested = false;
        launchNow = st == State::Bootloader && p.restartDue < 0;
        forcedVersion = p.launchVersion;
      }
    }
    const qint64 t = p.now();

    if (st == State::Bootloader) {
      if (p.bootloaderDue >= 0 && t >= p.bootloaderDue) p.showBootloader();
      QString boot;
      {
        std::lock_guard<std::mutex> g(p.m);
        if (!p.busDir.isEmpty()) boot = SimBus::bootloaderFile(p.busDir, p.instance);
      }
      if (!launchNow && p.bootloaderShown && QFile::exists(SimBus::launchFile(boot))) launchNow = true;
      if (launchNow) p.leaveBootloader(forcedVersion, o);
      if (p.restartDue >= 0 && p.now() >= p.restartDue && !p.restart(this)) break;
      {
        std::lock_guard<std::mutex> g(p.m);
        st = p.state;
      }
    }

    if (st == State::Serial) {
      if (o.garbage && p.now() >= p.nextGarbage) {
        QByteArray burst(int(p.rng.bounded(1, 17)), '\0');
        for (char &c : burst) c = char(p.rng.bounded(256));
        p.writeUnasked(burst);
        p.nextGarbage = p.now() + std::max(1, o.garbageIntervalMs);
      }
      p.flushDue();
      if (p.streaming && !o.endlessIdentification) p.streaming = false;
      if (p.streaming && p.out.empty() && p.now() >= p.nextStream) {
        const QByteArray text = o.identification.isEmpty() ? QByteArray("Zuvanto") : o.identification;
        QByteArray chunk;
        while (chunk.size() < kStreamChunk) {
          const char c = text.at(p.streamPos++ % text.size());
          chunk += c == '\n' ? ' ' : c;
        }
        p.writeUnasked(chunk);
        p.nextStream = p.now() + kStreamIntervalMs;
      }
    }

    // Sleep until the next thing is due, a byte arrives or the caller wakes us.
    qint64 wait = 1000;
    const qint64 t2 = p.now();
    auto until = [&](qint64 due) { wait = std::min(wait, std::max<qint64>(0, due - t2)); };
    if (st == State::Serial) {
      if (!p.out.empty() && !p.outBlocked) until(p.out.front().due);
      if (o.garbage) until(p.nextGarbage);
      if (p.streaming) until(p.out.empty() ? p.nextStream : t2 + kStreamIntervalMs);
    } else if (st == State::Bootloader) {
      if (p.bootloaderDue >= 0) until(p.bootloaderDue);
      if (p.restartDue >= 0) until(p.restartDue);
      if (p.bootloaderShown) until(t2 + kBootloaderPollMs);
    }
    pollfd fds[2] = {{p.wake[0], POLLIN, 0}, {p.master, short(POLLIN | (p.outBlocked ? POLLOUT : 0)), 0}};
    const int nfds = p.master >= 0 ? 2 : 1;
    const int r = ::poll(fds, nfds_t(nfds), int(wait));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(p.wake[0], buf, sizeof buf) > 0) {
      }
    }
    if (nfds < 2 || fds[1].revents == 0) continue;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // cannot happen while we hold the slave
    if (!(fds[1].revents & POLLIN)) continue;

    char buf[4096];
    const ssize_t n = ::read(p.master, buf, sizeof buf);
    if (n <= 0) continue;
    const qint64 at = p.now();
    qint64 take = n;
    bool pullPlug = false;
    if (o.unplugAfterBytes > 0 && p.portBytes + n >= o.unplugAfterBytes) {
      take = o.unplugAfterBytes - p.portBytes;
      pullPlug = true;
    }
    p.portBytes += take;
    p.pending.append(buf, int(take));
    bool left = false;
    while (!left && !p.pending.isEmpty()) {
      if (p.pending.at(0) != '*') {
        p.pending.remove(0, 1);
        continue;
      }
      if (p.pending.size() < 2) break;
      const int len = Private::commandLength(p.pending.at(1));
      if (len == 0) {
        p.pending.remove(0, 1);
        continue;
      }
      if (p.pending.size() < len) break;
      const QByteArray cmd = p.pending.left(len);
      p.pending.remove(0, len);
      left = p.handle(cmd, this);
    }
    // Recorded once acted upon, so a caller that saw the bytes arrive also sees
    // the settings they changed.
    {
      std::lock_guard<std::mutex> g(p.m);
      p.rx.append(buf, int(take));
      for (qint64 i = 0; i < take; ++i) p.rxTimes.append(at);
    }
    p.cv.notify_all();
    if (pullPlug) {
      if (!left) p.flushDue();  // a reply already due goes out before the plug is pulled
      break;
    }
  }

  // Unplugged, or the plug was pulled.
  p.closePort();
  p.removeBusFiles();
  p.bootloaderDue = p.restartDue = -1;
  p.bootloaderShown = false;
  p.setState(this, State::Off);
}
