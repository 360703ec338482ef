#include "systemerror.h"

#include <QCoreApplication>
#include <QFileDevice>

#include "systemerror_codes.h"

namespace {

QString reasonText(SystemReason reason) {
  switch (reason) {
    case SystemReason::NoPermission:
      return QCoreApplication::translate("SystemError", "no permission");
    case SystemReason::NotFound:
      return QCoreApplication::translate("SystemError", "no such file or folder");
    case SystemReason::DiskFull:
      return QCoreApplication::translate("SystemError", "the disk is full");
    case SystemReason::ReadOnly:
      return QCoreApplication::translate("SystemError", "the file system is read-only");
    case SystemReason::Busy:
      return QCoreApplication::translate("SystemError", "in use by another program");
  }
  return {};
}

}  // namespace

QString systemErrorText(int code) {
  for (const SystemCode &known : knownSystemCodes())
    if (known.code == code) return reasonText(known.reason);
  return qt_error_string(code);
}

QString localizedSystemText(const QString &systemText) {
  // Qt keeps only the system's text; the code it came from is found again by making
  // the text of each known code the same way.
  for (const SystemCode &known : knownSystemCodes())
    if (systemText == qt_error_string(known.code)) return reasonText(known.reason);
  return systemText;
}

QString diskFullSystemText() {
  for (const SystemCode &known : knownSystemCodes())
    if (known.reason == SystemReason::DiskFull) return qt_error_string(known.code);
  return {};
}

QString fileErrorText(const QFileDevice &file) { return localizedSystemText(file.errorString()); }
