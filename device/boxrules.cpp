#include "boxrules.h"

#include <QCoreApplication>

namespace boxrules {

namespace {
QString tr(const char *text) { return QCoreApplication::translate("BoxRules", text); }
}  // namespace

QString portOpenFailureText(const QString &port, PortOpenError::Cause cause, const QString &systemText) {
  switch (cause) {
    case PortOpenError::NoPermission:
      return tr("The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules "
                "(see the manual, \"Linux: permission to use the box\").")
          .arg(port);
    case PortOpenError::Busy:
      return tr("The port %1 could not be opened: another program is using it.").arg(port);
    case PortOpenError::NotFound:
      return tr("The port %1 could not be opened: there is no such port.").arg(port);
    case PortOpenError::Other:
      break;
  }
  return tr("The port %1 could not be opened: %2").arg(port, systemText);
}

QString answeredWronglyText(const QString &port) {
  return tr("The box on %1 answered wrongly: its firmware version could not be read.").arg(port);
}

QString noAnswerText(const QString &port) { return tr("The box on %1 did not answer.").arg(port); }

}  // namespace boxrules
