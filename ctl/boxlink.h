#pragma once
// One box opened for one command: the port picked, opened and handshaken by the same
// box session the windows use, with each way this can fail turned into an exit code.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "platform.h"
#include "boxsession.h"

namespace ctl {

// Ends a command: its exit code and the one line that says why.
struct Failure {
  int code;
  QString text;
};

class BoxLink {
  Q_DECLARE_TR_FUNCTIONS(BoxLink)

 public:
  explicit BoxLink(const Platform &platform);

  // The ports of the boxes plugged in now.
  QStringList boxPorts() const;
  // The port named by --port, else the one box plugged in. Throws Failure.
  QString pickPort(const QString &wanted) const;
  // Opens the port and runs the handshake. Throws Failure unless the session finds the
  // box usable, by the rule the window follows too.
  void open(const QString &port);

  BoxSession &session() { return m_session; }

 private:
  [[noreturn]] static void failOpen(const QString &port, PortOpenError::Cause cause, const QString &systemText);

  Platform m_platform;
  BoxSession m_session;
};

}  // namespace ctl
