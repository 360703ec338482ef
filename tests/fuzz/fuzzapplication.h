#pragma once
// The application object of a fuzz target that needs Qt's event loop (sockets, timers,
// file watching): made at the first input, it lives for the whole run.

#include <QCoreApplication>

inline QCoreApplication &fuzzApplication() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}
