#include "hotplugrules.h"

#include <algorithm>
#include <optional>

#include "busywait.h"
#include "errorreport.h"
#include "hotplugtext.h"
#include "portenumerator.h"
#include "portlister.h"
#include "usbidentity.h"
#include "usbwatcher.h"

namespace {
// The system writes the keys of a device path in capitals; a path written otherwise
// names no device the program knows.
bool names(const QString &path, UsbId id) { return usbIdOfDevicePath(path, Qt::CaseSensitive) == id; }

bool isBox(const QString &path) { return names(path, BoxUsbId); }

}  // namespace

bool isBootloaderDevicePath(const QString &path) { return names(path, BootloaderUsbId); }

HotplugRules::HotplugRules(std::shared_ptr<PortEnumerator> ports, std::unique_ptr<UsbWatcherBackend> backend,
                           std::shared_ptr<TickSource> ticks, bool listsPortsByHardwareId, OpenPortName openPortName,
                           QObject *parent)
    : QObject(parent),
      m_enumerator(std::move(ports)),
      m_ticks(std::move(ticks)),
      m_byHardwareId(listsPortsByHardwareId),
      m_watcher(new UsbWatcher(std::move(backend), this)),
      m_openPortName(std::move(openPortName)) {
  connect(m_watcher, &UsbWatcher::usbArrived, this, guarded([this](const QString &path) { onDevicePlugged(path); }));
  connect(m_watcher, &UsbWatcher::usbRemoved, this, guarded([this](const QString &path) { onDeviceUnplugged(path); }));
}

HotplugRules::~HotplugRules() = default;

QStringList HotplugRules::startPorts() {
  m_ports = m_byHardwareId ? boxPorts() : QStringList();
  m_portsSeenByArrivals = m_ports;
  return m_ports;
}

bool HotplugRules::bootloaderPlugged() const {
  // Where the system lists no USB devices, the notifications alone tell.
  if (m_bootloaderReported || !m_enumerator) return m_bootloaderReported;
  const QStringList paths = m_enumerator->usbDevicePaths();
  return std::any_of(paths.cbegin(), paths.cend(), isBootloaderDevicePath);
}

QString HotplugRules::openPortName() const { return m_openPortName ? m_openPortName() : QString(); }

QStringList HotplugRules::boxPorts() const {
  if (!m_enumerator) return {};
  if (m_byHardwareId) return listComPortsByHardwareId(hardwareIdPrefix(BoxUsbId), *m_enumerator);
  return m_enumerator->allSerialPorts().value_or(QStringList());
}

void HotplugRules::refresh(const QStringList &ports) {
  m_ports = ports;
  emit portsRefreshed(m_ports);
}

void HotplugRules::onDevicePlugged(const QString &path) {
  if (path.isEmpty()) return;
  busyWait(ArrivalWaitMs, m_ticks.get());
  if (isBox(path)) {
    const QStringList newList = boxPorts();
    const QString port = portForArrival(newList);
    refresh(newList);
    if (!port.isEmpty()) emit portToOpen(port);
  }
  if (isBootloaderDevicePath(path)) {
    m_bootloaderReported = true;
    emit bootloaderArrived();
  }
}

QString HotplugRules::portForArrival(const QStringList &fresh) {
  const QStringList added = listDifference(fresh, m_portsSeenByArrivals);
  m_portsSeenByArrivals = fresh;
  if (!added.isEmpty()) return added.first();
  // However the notifications and their waits fell, a box that is plugged in ends up
  // connected when no other box is: the same box plugged in again may get the name
  // its port had, or a refresh may have listed it before its arrival came. Where every
  // port of the machine is listed, nobody can tell which one is a box.
  if (!m_byHardwareId || fresh.isEmpty()) return {};
  const QString open = openPortName();
  if (!open.isEmpty() && fresh.contains(open, Qt::CaseInsensitive)) return {};
  return fresh.first();
}

void HotplugRules::forgetGonePorts(const QStringList &fresh) {
  m_portsSeenByArrivals.removeIf([&fresh](const QString &port) { return !fresh.contains(port, Qt::CaseInsensitive); });
}

void HotplugRules::onDeviceUnplugged(const QString &path) {
  if (path.isEmpty()) return;
  busyWait(RemovalWaitMs, m_ticks.get());
  if (isBootloaderDevicePath(path)) {
    m_bootloaderReported = false;
    emit bootloaderLeft();
  }
  if (!isBox(path)) return;
  // Where every serial port of the machine is listed, that listing can fail; the list
  // then stays as it was.
  std::optional<QStringList> ports;
  if (m_byHardwareId || !m_enumerator)
    ports = boxPorts();
  else
    ports = m_enumerator->allSerialPorts();
  if (ports) {
    refresh(*ports);
    forgetGonePorts(*ports);
  }
  // Only the box that went away loses its connection: another box that is still
  // plugged in stays connected. Without a fresh list nobody can tell, so the port closes.
  const QString open = openPortName();
  if (!open.isEmpty() && !(ports && ports->contains(open, Qt::CaseInsensitive))) emit openPortGone();
  emit removalHandled();
}
