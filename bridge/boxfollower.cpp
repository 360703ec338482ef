#include "boxfollower.h"

#include "errorreport.h"
#include "boxid.h"
#include "hotplugrules.h"
#include "usbwatcherbackend.h"

BoxFollower::BoxFollower(const Platform &platform, const QString &wantedPort, const QString &usbBusDir, QObject *parent)
    : QObject(parent),
      m_platform(platform),
      m_wantedPort(wantedPort),
      m_usbBusDir(usbBusDir),
      m_session(platform.ticks) {
  // The watcher listens before the first box is opened, so no arrival is missed.
  m_hotplug =
      std::make_unique<HotplugRules>(platform.ports, platform.makeUsbBackend ? platform.makeUsbBackend() : nullptr,
                                     platform.ticks, platform.hardwareIdListing);
  m_hotplug->setOpenPortName([this] { return m_session.connected() ? m_session.port().portName() : QString(); });
  connect(m_hotplug.get(), &HotplugRules::openPortGone, this, guarded([this] { m_session.closePort(); }));
  connect(m_hotplug.get(), &HotplugRules::portToOpen, this, guarded([this](const QString &port) { openPort(port); }));
  connect(&m_session, &BoxSession::usableChanged, this, guarded([this](bool usable) { onUsableChanged(usable); }));
}

BoxFollower::~BoxFollower() = default;

void BoxFollower::start() {
  if (!m_wantedPort.isEmpty()) {
    openPort(m_wantedPort);
    return;
  }
  const QStringList ports = m_hotplug->startPorts();
  if (!ports.isEmpty()) openPort(ports.first());
}

void BoxFollower::openPort(const QString &port) {
  if (!m_wantedPort.isEmpty() && port != m_wantedPort) return;
  if (m_session.state().usable && m_session.connected()) return;  // one box at a time
  m_session.choosePort(port);
}

void BoxFollower::onUsableChanged(bool usable) {
  if (!usable) {
    emit boxLost();
    return;
  }
  m_boxId = boxid::fromInstance(boxid::instanceOfPort(m_session.state().portName, m_usbBusDir));
  emit boxReady();
}
