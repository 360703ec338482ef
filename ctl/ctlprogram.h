#pragma once
// zuvanto-ctl without its process: one command line in, text out and an exit code.
// The commands work on the same box session, port lister and flash procedure as the
// windows, so the box receives the same bytes for the same operation.

#include <QStringList>

#include "platform.h"

class QTextStream;

namespace ctl {

// The program's exit codes, which scripts rely on.
enum Exit : int {
  Done = 0,
  BoxFault = 1,  // the box answered wrongly or not at all
  Usage = 2,     // the command line is wrong
  NoBox = 3,     // no box found, or several and no --port to choose one
  PortBusy = 4,  // another program holds the box's port
  // The command was done, but its output could not be written (a pipe's reader had
  // gone): a script learns that it lacks the output.
  OutputLost = 5,
  // Ended by a signal while a key was held, after the release was sent, or during a
  // firmware update, after the update: this plus the signal's number, as the shells
  // report a program ended by a signal.
  Interrupted = 128,
};

// Runs the command line (without the program's name) on the platform's devices;
// --usb-bus replaces its ports and watcher with those of the bus folder. Output goes
// to out, each error as one line to err.
int run(const QStringList &arguments, Platform platform, QTextStream &out, QTextStream &err);

}  // namespace ctl
