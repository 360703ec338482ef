#include "ctl/boxlink.h"

#include "ctl/ctlprogram.h"
#include "device/comport.h"
#include "discovery/portenumerator.h"
#include "discovery/portlister.h"

namespace ctl {

BoxLink::BoxLink(const Platform &platform) : m_platform(platform), m_session(platform.ticks) {
  QObject::connect(&m_session, &BoxSession::openFailed, [this](const QString &, int cause, const QString &text) {
    m_openCause = cause;
    m_openSystemText = text;
  });
}

QStringList BoxLink::boxPorts() const {
  QStringList ports;
  if (m_platform.ports)
    listComPortsByHardwareId(ports, ZuvantoHardwareIdPrefix, *m_platform.ports);
  return ports;
}

QString BoxLink::pickPort(const QString &wanted) const {
  if (!wanted.isEmpty())
    return wanted;
  const QStringList ports = boxPorts();
  if (ports.isEmpty())
    throw Failure{NoBox, tr("No Zuvanto box is plugged in.")};
  if (ports.size() > 1)
    throw Failure{NoBox, tr("Several boxes are plugged in (%1): choose one with --port.").arg(ports.join(u", "))};
  return ports.first();
}

void BoxLink::open(const QString &port) {
  m_openCause = -1;
  m_session.choosePort(port);
  if (m_openCause >= 0)
    failOpen(port);
  if (!m_session.connected())
    throw Failure{BoxFault, tr("The box at %1 did not answer.").arg(port)};
  if (!m_session.state().usable)
    throw Failure{BoxFault, tr("The box at %1 answered wrongly.").arg(port)};
}

void BoxLink::failOpen(const QString &port) const {
  if (m_openCause == PortOpenError::Busy)
    throw Failure{PortBusy, tr("The port %1 is in use by another program, perhaps the configurator window.").arg(port)};
  if (m_openCause == PortOpenError::NoPermission)
    throw Failure{BoxFault, tr("The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules.").arg(port)};
  if (m_openCause == PortOpenError::NotFound)
    throw Failure{NoBox, tr("No box at port %1.").arg(port)};
  throw Failure{BoxFault, tr("The port %1 could not be opened: %2").arg(port, m_openSystemText)};
}

}  // namespace ctl
