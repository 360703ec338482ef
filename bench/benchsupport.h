#pragma once
// What the plug-in benchmarks share: their one argument (how many cycles to run) and
// the wait for the program's events to bring an outcome.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <functional>

// The cycles asked for on the command line, or defaultCycles without an argument;
// 0 after printing the usage when the argument is not a positive number.
inline int cyclesArgument(int argc, char **argv, int defaultCycles) {
  if (argc < 2) return defaultCycles;
  bool ok = false;
  const int cycles = QString::fromLocal8Bit(argv[1]).toInt(&ok);
  if (ok && cycles >= 1) return cycles;
  std::fprintf(stderr, "usage: %s [cycles (default %d)]\n", argv[0], defaultCycles);
  return 0;
}

// Runs the program's events until done() holds (true) or boundMs have passed (false).
inline bool runUntil(const std::function<bool()> &done, int boundMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
