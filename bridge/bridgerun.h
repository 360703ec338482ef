#pragma once
// "zuvanto-ctl bridge": reads the bridge's options and configuration file, then runs
// the bridge until SIGINT, SIGTERM or SIGHUP ends it (exit code 0 then).

#include <QStringList>

#include "platform.h"

class QTextStream;

namespace bridgerun {

// Whether the command line names the bridge as its command: "bridge" is its first
// word, with at most the common options (--port, --usb-bus and their values) before it.
bool namesBridge(const QStringList &arguments);

// Runs the bridge with the command line (without the program's name); the log goes to
// err, the help to out. Returns the exit code of zuvanto-ctl.
int run(const QStringList &arguments, Platform platform, QTextStream &out, QTextStream &err);

}  // namespace bridgerun
