/*
 * Picks the one box a command uses and opens it through the box services, turning each way this
 * can fail into a Failure whose code is the exit code. A caller runs pickPort first and hands its
 * port to open. open maps the services' open outcome, and failOpen maps the cause of a failed port
 * open.
 */
#include "boxlink.h"

#include "ctlprogram.h"
#include "boxrules.h"
#include "comport.h"

namespace ctl {

QString BoxLink::pickPort(const QString &wanted) const {
  // A port named by the caller is returned unchecked; open finds out whether it works.
  if (!wanted.isEmpty()) return wanted;
  const QStringList ports = m_services.boxPorts();
  if (ports.isEmpty()) {
    // The window's rule: such a box is what an update that did not finish left behind.
    if (m_services.bootloaderWaiting())
      throw Failure{NoBox, tr("A box waits in its bootloader: its last firmware update did not finish. "
                              "zuvanto-ctl flash IMAGE writes its firmware.")};
    throw Failure{NoBox, tr("No Zuvanto box is plugged in.")};
  }
  // Two ports, say A and B, give one NoBox failure whose text lists "A, B".
  if (ports.size() > 1)
    throw Failure{NoBox, tr("Several boxes are plugged in (%1): choose one with --port.").arg(ports.join(u", "))};
  return ports.first();
}

void BoxLink::open(const QString &port) {
  const OpenOutcome outcome = m_services.open(port);
  switch (outcome.kind) {
    case OpenOutcome::Kind::Usable:
      return;
    case OpenOutcome::Kind::OpenFailed:
      // failOpen never returns, so this case cannot fall into the no-answer cases below.
      failOpen(port, outcome.cause, outcome.systemText);
    case OpenOutcome::Kind::NoPort:
    case OpenOutcome::Kind::NoAnswer:
    case OpenOutcome::Kind::Closed:
      throw Failure{BoxFault, boxrules::noAnswerText(port)};
    case OpenOutcome::Kind::Lost:
      throw Failure{BoxFault, boxrules::connectionLostText(port)};
    case OpenOutcome::Kind::Unusable:
      // Unusable, and any kind not listed here, reaches the wrongly-answered throw after the
      // switch.
      break;
  }
  throw Failure{BoxFault, boxrules::answeredWronglyText(port)};
}

// The text is the window's; the exit code tells scripts the cause.
void BoxLink::failOpen(const QString &port, PortOpenError::Cause cause, const QString &systemText) {
  const QString text = boxrules::portOpenFailureText(port, cause, systemText);
  // Every cause keeps the same text; only the exit code differs: Busy gives PortBusy, NotFound
  // gives NoBox, and the rest give BoxFault.
  switch (cause) {
    case PortOpenError::Busy:
      throw Failure{PortBusy, text};
    case PortOpenError::NotFound:
      throw Failure{NoBox, text};
    case PortOpenError::NoPermission:
    case PortOpenError::Other:
      break;
  }
  throw Failure{BoxFault, text};
}

}  // namespace ctl
