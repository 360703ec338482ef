#include <windows.h>

#include "systemerror_codes.h"

const QList<SystemCode> &knownSystemCodes() {
  static const QList<SystemCode> codes{
      {ERROR_ACCESS_DENIED, SystemReason::NoPermission},
      {ERROR_FILE_NOT_FOUND, SystemReason::NotFound},
      {ERROR_PATH_NOT_FOUND, SystemReason::NotFound},
      {ERROR_DISK_FULL, SystemReason::DiskFull},
      {ERROR_HANDLE_DISK_FULL, SystemReason::DiskFull},
      {ERROR_WRITE_PROTECT, SystemReason::ReadOnly},
      {ERROR_SHARING_VIOLATION, SystemReason::Busy},
      {ERROR_LOCK_VIOLATION, SystemReason::Busy},
      {ERROR_BUSY, SystemReason::Busy},
  };
  return codes;
}
