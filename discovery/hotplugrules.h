#pragma once
// What the program does when a USB device comes or goes: it owns the USB watcher,
// waits for the system to create or remove the box's serial port, lists the ports
// again and says which port to open, whether the open port is gone, and when the
// box's bootloader arrives or leaves. It opens and closes nothing itself: whoever
// connects to its signals does.
//
// The waits are busy waits, as everywhere on the link: nothing else runs meanwhile.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class PortEnumerator;
class TickSource;
class UsbWatcher;
class UsbWatcherBackend;

// Whether a USB device path names the box's bootloader (BootloaderUsbId).
bool isBootloaderDevicePath(const QString &path);

class HotplugRules : public QObject {
  Q_OBJECT

 public:
  static constexpr quint32 ArrivalWaitMs = 1800;
  static constexpr quint32 RemovalWaitMs = 800;

  // The name of the port the program has open, empty when none is.
  using OpenPortName = std::function<QString()>;

  // listsPortsByHardwareId false: the system can only list every serial port (then
  // every port is listed, and a failed listing keeps the list as it was). openPortName
  // is asked at each arrival and removal; an empty function stands for no port open.
  HotplugRules(std::shared_ptr<PortEnumerator> ports, std::unique_ptr<UsbWatcherBackend> backend,
               std::shared_ptr<TickSource> ticks, bool listsPortsByHardwareId, OpenPortName openPortName,
               QObject *parent = nullptr);
  ~HotplugRules() override;

  bool listsPortsByHardwareId() const { return m_byHardwareId; }
  UsbWatcher *watcher() const { return m_watcher; }
  // The ports at start-up: the box ports where ports are listed by hardware id, none
  // otherwise (nobody can tell which of all ports is a box).
  QStringList startPorts();
  // The list as last refreshed.
  const QStringList &ports() const { return m_ports; }
  // Whether a box waits in its bootloader on the bus now (none where the system
  // cannot tell).
  bool bootloaderPlugged() const;

  // The watcher's events, with the device path of the USB device.
  void onDevicePlugged(const QString &path);
  void onDeviceUnplugged(const QString &path);

 signals:
  void portsRefreshed(const QStringList &ports);
  // A box arrived: the port to open, the first of its new ports or, when the program
  // has none open, a box port that is present.
  void portToOpen(const QString &port);
  // The open port left the refreshed list (or no list could be made).
  void openPortGone();
  // A removal has been handled, and the port closed where it was gone.
  void removalHandled();
  void bootloaderArrived();
  void bootloaderLeft();

 private:
  QStringList boxPorts() const;
  void refresh(const QStringList &ports);
  QString openPortName() const;
  // The port an arrival opens, given the fresh list; empty for none.
  QString portForArrival(const QStringList &fresh);
  // After a removal: ports no longer listed are forgotten, new ones are left to their arrival.
  void forgetGonePorts(const QStringList &fresh);

  std::shared_ptr<PortEnumerator> m_enumerator;
  std::shared_ptr<TickSource> m_ticks;
  bool m_byHardwareId;
  UsbWatcher *m_watcher;
  OpenPortName m_openPortName;
  QStringList m_ports;
  // The ports the arrivals have seen so far. A removal's refresh may already list the
  // port of a box plugged in meanwhile; that port stays new until its arrival has
  // been handled, so the arrival still opens it.
  QStringList m_portsSeenByArrivals;
  bool m_bootloaderReported = false;  // the last bootloader notification was an arrival
};
