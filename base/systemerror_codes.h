#pragma once
// The system's error codes behind each reason that has a text of its own
// (systemerror_linux.cpp, systemerror_windows.cpp).

#include <QList>

enum class SystemReason { NoPermission, NotFound, DiskFull, ReadOnly, Busy };

struct SystemCode {
  int code;
  SystemReason reason;
};

const QList<SystemCode> &knownSystemCodes();
