// Plug-in to connection on Linux, through the program's own udev watcher and port
// listing, against boxes faked by umockdev: each cycle adds a box as the kernel
// announces it (USB device, its interface, its serial port, the drivers' binds) and
// times until the hot-plug rules have handed over the port to open and the event loop
// runs again, which is when the window can show the connection. The handshake that
// follows is measured by bench/handshake. Run through bench/udevplug, which starts it
// under umockdev-wrapper.

// glib's headers use "signals" as a name: they come before Qt's keywords are defined.
#include <umockdev.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "benchsupport.h"
#include "hotplugrules.h"
#include "portenumerator.h"
#include "usbwatcher.h"
#include "usbwatcherbackend.h"

namespace {

constexpr int DefaultCycles = 20;
constexpr int BoundMs = 20000;  // only turns a hang into a failed cycle

QString fromGChar(gchar *s) {
  const QString r = QString::fromUtf8(s);
  g_free(s);
  return r;
}

class FakeBus {
 public:
  FakeBus() : m_testbed(umockdev_testbed_new()) {}
  ~FakeBus() { g_clear_object(&m_testbed); }
  FakeBus(const FakeBus &) = delete;
  FakeBus &operator=(const FakeBus &) = delete;

  // The box's USB device, its interface and its serial port, as the kernel adds them.
  // umockdev keeps a device node for good, so each plug-in gets a port of its own,
  // as a box plugged in again while its old port is still held does. Returns the port.
  QString plugBox() {
    ++m_plugs;
    const QString tty = QStringLiteral("ttyACM%1").arg(m_plugs);
    m_box = fromGChar(umockdev_testbed_add_device(m_testbed, "usb", "1-1", nullptr, "idVendor", "2c4e", "idProduct",
                                                  "7d31", "bcdDevice", "0100", "serial", "ZV000123", nullptr, "DEVTYPE",
                                                  "usb_device", "PRODUCT", "2c4e/7d31/100", nullptr));
    const QString iface =
        fromGChar(umockdev_testbed_add_device(m_testbed, "usb", "1-1:1.0", m_box.toUtf8().constData(),
                                              "bInterfaceClass", "02", nullptr, "DEVTYPE", "usb_interface", nullptr));
    const QString devpath = iface.mid(4) + QStringLiteral("/tty/") + tty;
    const QByteArray record = QStringLiteral(
                                  "P: %1\nN: %2\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/%2\n"
                                  "E: MAJOR=166\nE: MINOR=%3\nA: dev=166:%3\n")
                                  .arg(devpath, tty, QString::number(m_plugs))
                                  .toUtf8();
    umockdev_testbed_add_from_string(m_testbed, record.constData(), nullptr);
    uevent(iface, "bind");
    uevent(m_box, "bind");
    m_removalOrder = {QStringLiteral("/sys") + devpath, iface, m_box};
    return QStringLiteral("/dev/") + tty;
  }

  void pullBox() {
    for (const QString &syspath : std::as_const(m_removalOrder)) {
      uevent(syspath, "remove");
      umockdev_testbed_remove_device(m_testbed, syspath.toUtf8().constData());
    }
  }

 private:
  void uevent(const QString &syspath, const char *action) {
    umockdev_testbed_uevent(m_testbed, syspath.toUtf8().constData(), action);
  }

  UMockdevTestbed *m_testbed;
  QString m_box;
  QStringList m_removalOrder;
  int m_plugs = 0;
};

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int cycles = cyclesArgument(argc, argv, DefaultCycles);
  if (cycles == 0) return 2;
  FakeBus bus;
  if (!umockdev_in_mock_environment()) {
    std::fprintf(stderr, "needs umockdev's preloaded library: run through bench/udevplug\n");
    return 2;
  }

  HotplugRules rules(makeSystemPortEnumerator(), makeSystemWatcherBackend(), nullptr, systemListsPortsByHardwareId(),
                     {});
  rules.startPorts();
  int arrivals = 0;
  QObject::connect(rules.watcher(), &UsbWatcher::usbArrived, [&] { ++arrivals; });
  QString portToOpen;
  QObject::connect(&rules, &HotplugRules::portToOpen, [&](const QString &port) { portToOpen = port; });
  int removals = 0;
  QObject::connect(&rules, &HotplugRules::removalHandled, [&] { ++removals; });

  std::printf("udevplug: box plugged in and pulled %d times (wait %u ms after an arrival)\n", cycles,
              unsigned(HotplugRules::ArrivalWaitMs));
  QList<qint64> shownMs;
  int failed = 0;
  for (int n = 1; n <= cycles; ++n) {
    portToOpen.clear();
    arrivals = 0;
    QElapsedTimer clock;
    clock.start();
    const QString port = bus.plugBox();
    // The loop runs again only when every handler has returned.
    if (runUntil([&] { return !portToOpen.isEmpty(); }, BoundMs) && portToOpen == port)
      shownMs.append(clock.elapsed());
    else
      ++failed;
    const int arrivalsTold = arrivals;
    const int removalsBefore = removals;
    bus.pullBox();
    if (!runUntil([&] { return removals > removalsBefore; }, BoundMs)) ++failed;
    if (arrivalsTold != 1) {
      ++failed;
      std::printf("  cycle %d: %d arrivals told for one box\n", n, arrivalsTold);
    }
  }
  std::sort(shownMs.begin(), shownMs.end());
  if (shownMs.isEmpty()) {
    std::printf("no cycle connected (%d failed)\n", failed);
    return 1;
  }
  const qsizetype k = shownMs.size();
  const double median = k % 2 ? double(shownMs.at(k / 2)) : (shownMs.at(k / 2 - 1) + shownMs.at(k / 2)) / 2.0;
  std::printf("  plug-in to port handed over, window free: median %.0f ms, maximum %lld ms (%lld cycles)\n", median,
              shownMs.last(), qint64(k));
  std::printf("  failed cycles %d\n", failed);
  return failed == 0 ? 0 : 1;
}
