# Cross build for 64-bit ARM Linux (a Raspberry Pi with Raspberry Pi OS or Debian
# arm64) on an amd64 Debian machine, with Debian's cross compilers and the arm64
# -dev packages installed beside the amd64 ones (scripts/install-deps.sh --arch arm64).
#
# Debian's multiarch layout needs no sysroot: the arm64 libraries lie in
# /usr/lib/aarch64-linux-gnu, and the cross compilers look there and in /usr/include.
# Qt's build tools (moc, uic, rcc) are the machine's own amd64 ones (QT_HOST_PATH).
# The arm64 programs run here under qemu-user; ctest and custom commands that name a
# target go through it. Not with "-L /usr/aarch64-linux-gnu": that folder's loader is
# the cross toolchain's (glibc 2.36-8), while the C library the arm64 Qt packages bring
# is the system's (2.36-9 with its updates), and the two mixed hang a program at its
# start. Without -L both come from the system's arm64 packages, as on a Pi.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# The arm64 libraries' .pc files only, never the machine's amd64 ones.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
