#include "boxfollower.h"

#include "errorreport.h"
#include "boxid.h"
#include "hotplugrules.h"

BoxFollower::BoxFollower(BoxServices &services, const QString &wantedPort, const QString &usbBusDir, QObject *parent)
    : QObject(parent), m_services(services), m_wantedPort(wantedPort), m_usbBusDir(usbBusDir) {
  // The watcher listens before the first box is opened, so no arrival is missed. The
  // core closes the port of a box that leaves; which arrival to open is the bridge's
  // own rule (the port asked for, one box at a time).
  connect(&m_services.hotplug(), &HotplugRules::portToOpen, this,
          guarded([this](const QString &port) { openPort(port); }));
  connect(&session(), &BoxSession::usableChanged, this, guarded([this](bool usable) { onUsableChanged(usable); }));
}

void BoxFollower::start() {
  if (!m_wantedPort.isEmpty()) {
    openPort(m_wantedPort);
    return;
  }
  const QStringList ports = m_services.hotplug().startPorts();
  if (!ports.isEmpty()) openPort(ports.first());
}

void BoxFollower::openPort(const QString &port) {
  if (!m_wantedPort.isEmpty() && port != m_wantedPort) return;
  if (state().usable && session().connected()) return;  // one box at a time
  m_services.open(port);
}

void BoxFollower::onUsableChanged(bool usable) {
  if (!usable) {
    emit boxLost();
    return;
  }
  m_boxId = boxid::fromInstance(boxid::instanceOfPort(state().portName, m_usbBusDir));
  emit boxReady();
}
