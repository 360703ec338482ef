#pragma once
// Why a port could not be opened, for telling the user what to do about it. Kept apart
// from the port, so that the views that tell it need no serial-port headers.

#include <QString>

#include "errorreport.h"

class PortOpenError : public ZvError {
 public:
  enum Cause { NoPermission, Busy, NotFound, Other };
  PortOpenError(Cause cause, const QString &systemText, const QString &text)
      : ZvError(text), cause(cause), systemText(systemText) {}
  Cause cause;
  QString systemText;  // the system's own words
};
