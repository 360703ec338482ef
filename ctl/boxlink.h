#pragma once
// One box opened for one command: the port picked, opened and handshaken through the
// same box services the window uses, with each way this can fail turned into an exit
// code.

#include <QCoreApplication>
#include <QString>

#include "boxservices.h"

namespace ctl {

// Ends a command: its exit code and the one line that says why.
struct Failure {
  int code;
  QString text;
};

class BoxLink {
  Q_DECLARE_TR_FUNCTIONS(BoxLink)

 public:
  explicit BoxLink(BoxServices &services) : m_services(services) {}

  // The port named by --port, else the one box plugged in. Throws Failure, which tells a
  // box waiting in its bootloader from no box at all.
  QString pickPort(const QString &wanted) const;
  // Opens the port and runs the handshake. Throws Failure unless the outcome is a
  // usable box, by the rule the window follows too.
  void open(const QString &port);

 private:
  [[noreturn]] static void failOpen(const QString &port, PortOpenError::Cause cause, const QString &systemText);

  BoxServices &m_services;
};

}  // namespace ctl
