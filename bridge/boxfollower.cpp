#include "boxfollower.h"

#include "errorreport.h"
#include "boxid.h"

BoxFollower::BoxFollower(BoxServices &services, const QString &wantedPort, QObject *parent)
    : QObject(parent), m_services(services), m_wantedPort(wantedPort) {
  // The watcher listens before the first box is opened, so no arrival is missed. The
  // core closes the port of a box that leaves; which arrival to open is the bridge's
  // own rule (the port asked for, one box at a time).
  connect(&m_services, &BoxServices::portToOpen, this, guarded([this](const QString &port) { openPort(port); }));
  connect(&session(), &BoxSession::usableChanged, this, guarded([this](bool usable) { onUsableChanged(usable); }));
}

void BoxFollower::start() {
  if (!m_wantedPort.isEmpty()) {
    openPort(m_wantedPort);
    return;
  }
  const QStringList ports = m_services.startPorts();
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
  const QString port = state().portName;
  m_usbInstance = m_services.usbInstanceOfPort(port);
  m_boxId = boxid::ofBox(m_usbInstance, port);
  emit boxReady();
}
