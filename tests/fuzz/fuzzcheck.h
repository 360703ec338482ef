#pragma once
// The fuzz targets' assertion: a broken promise names its line, so a finding can be
// told from a crash. (__builtin_LINE rather than std::source_location, which clang 14
// lacks.)

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "promise broken at %s:%d\n", file, line);
  std::abort();
}
