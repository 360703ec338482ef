#include "ctl/boxlink.h"

#include <QFileInfo>

#include "ctl/ctlprogram.h"
#include "device/comport.h"
#include "discovery/portenumerator.h"
#include "discovery/portlister.h"

namespace ctl {

BoxLink::BoxLink(const Platform &platform) : platform_(platform), session_(platform.ticks) {
  QObject::connect(&session_, &BoxSession::openFailed, [this](const QString &, int cause, const QString &text) {
    openCause_ = cause;
    openSystemText_ = text;
  });
  QObject::connect(&session_, &BoxSession::handshakeFailed, [this] { handshakeFailed_ = true; });
}

QStringList BoxLink::boxPorts() const {
  QStringList ports;
  if (platform_.ports)
    ListComPortsByHardwareId(ports, ZuvantoHardwareIdPrefix, *platform_.ports);
  return ports;
}

QString BoxLink::pickPort(const QString &wanted) const {
  if (!wanted.isEmpty())
    return wanted;
  const QStringList ports = boxPorts();
  if (ports.isEmpty())
    throw Failure{NoBox, tr("No Zuvanto box is plugged in.")};
  if (ports.size() > 1)
    throw Failure{Usage, tr("Several boxes are plugged in (%1): choose one with --port.").arg(ports.join(u", "))};
  return ports.first();
}

void BoxLink::open(const QString &port) {
  openCause_ = -1;
  handshakeFailed_ = false;
  session_.choosePort(port);
  if (openCause_ >= 0)
    failOpen(port);
  if (!session_.connected())
    throw Failure{BoxFault, tr("The box at %1 did not answer.").arg(port)};
  if (handshakeFailed_)
    throw Failure{BoxFault, tr("The box at %1 answered wrongly.").arg(port)};
  if (session_.state().deviceText.isEmpty())
    throw Failure{BoxFault, tr("The box at %1 did not identify itself.").arg(port)};
}

void BoxLink::failOpen(const QString &port) const {
  const QString node = port.startsWith(u'/') ? port : QStringLiteral("/dev/") + port;
  if (openCause_ == PortOpenError::Busy)
    throw Failure{PortBusy, tr("The port %1 is in use by another program, perhaps the configurator window.").arg(port)};
  if (openCause_ == PortOpenError::NoPermission)
    throw Failure{BoxFault, tr("The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules.").arg(port)};
  if (!QFileInfo::exists(node))
    throw Failure{NoBox, tr("No box at port %1.").arg(port)};
  throw Failure{BoxFault, tr("The port %1 could not be opened: %2").arg(port, openSystemText_)};
}

}  // namespace ctl
