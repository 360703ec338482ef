# ccache (scripts/install-deps.sh installs it) as the compilers' launcher, when it is
# found: CI builds a fresh clone three times (release, sanitized, Windows), and a
# developer rebuilds after switching folders; unchanged files then come from the cache
# in the home folder instead of the compiler. -DZV_CCACHE=OFF compiles without it.
#
# A fresh clone lies in a folder of its own, so paths must not tell clones apart:
# base_dir makes ccache hash the paths below the source folder as relative ones, and
# the debug information names them relative to it too (-fdebug-prefix-map), which also
# keeps ccache from hashing the build folder's absolute path for -g.
include_guard(GLOBAL)
option(ZV_CCACHE "Compile through ccache when it is installed" ON)
find_program(CCACHE_PROGRAM ccache)
if(ZV_CCACHE AND CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
