#include <cerrno>

#include "systemerror_codes.h"

const QList<SystemCode> &knownSystemCodes() {
  static const QList<SystemCode> codes{
      {EACCES, SystemReason::NoPermission}, {EPERM, SystemReason::NoPermission}, {ENOENT, SystemReason::NotFound},
      {ENOSPC, SystemReason::DiskFull},     {EDQUOT, SystemReason::DiskFull},    {EROFS, SystemReason::ReadOnly},
      {EBUSY, SystemReason::Busy},          {ETXTBSY, SystemReason::Busy},
  };
  return codes;
}
