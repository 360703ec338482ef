#pragma once
// The one argument of the plug-in benchmarks: how many cycles to run.

#include <QString>
#include <cstdio>

// The cycles asked for on the command line, or defaultCycles without an argument;
// 0 after printing the usage when the argument is not a positive number.
inline int cyclesArgument(int argc, char **argv, int defaultCycles) {
  if (argc < 2)
    return defaultCycles;
  bool ok = false;
  const int cycles = QString::fromLocal8Bit(argv[1]).toInt(&ok);
  if (ok && cycles >= 1)
    return cycles;
  std::fprintf(stderr, "usage: %s [cycles (default %d)]\n", argv[0], defaultCycles);
  return 0;
}
