#!/usr/bin/env bash
# Cross-builds the Windows program on this Debian machine and lays out
#   build-windows/Zuvanto Configurator/     the runnable program folder (every DLL and
#                                           plugin beside the program)
#   build-windows/Zuvanto-Setup-<version>.exe   its installer
# The toolchain comes from scripts/windows-toolchain.sh (run first when it is missing).
# The manuals and the programs' icon are rendered by the tools of a Linux build
# ($ZV_HOST_BUILD_DIR, default ./build), which is configured and the tools built when
# needed (a cross build cannot run its own); the box simulator that
# scripts/test-windows.sh talks to through a COM port, and the zuvanto-ctl it compares
# the Windows one with, are built there as well.
#   ZV_WINDOWS_BUILD_DIR  the Windows build folder (default build-windows; relative to
#                         the repository or absolute)
# Further arguments go to the Windows build's cmake configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${ZV_WINDOWS_CACHE:-$HOME/.cache/zuvanto}
host_build=${ZV_HOST_BUILD_DIR:-build}
build=${ZV_WINDOWS_BUILD_DIR:-build-windows}
jobs=${ZV_JOBS:-2}
qt=$cache/qt6-mingw
crypto=$cache/openssl-mingw
mosquitto=$cache/mosquitto-mingw

scripts/windows-toolchain.sh

if [ ! -f "$host_build/CMakeCache.txt" ]; then
  CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja} cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$host_build" -j"$jobs" --target zv-render-manual zv-render-icon zuvanto-box-sim zuvanto-ctl

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DCMAKE_FIND_ROOT_PATH="$crypto;$mosquitto" -DCMAKE_PREFIX_PATH="$mosquitto" -DOPENSSL_USE_STATIC_LIBS=TRUE \
  -DZV_HOST_BUILD_DIR="$(cd "$host_build" && pwd)" "$@" >/dev/null
cmake --build "$build" -j"$jobs"

# The test programs run from the build's bin folder and the fuzz replays from its fuzz
# folder, so both get the DLLs as well.
"$qt/bin/qt-mingw-deploy.sh" "$build"/bin/*.exe >/dev/null
"$qt/bin/qt-mingw-deploy.sh" "$build"/fuzz/*.exe >/dev/null

version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build=$(cd "$build" && pwd)
folder="$build/Zuvanto Configurator"
rm -rf "$folder"
mkdir -p "$folder"
cp "$build/bin/zuvanto-configurator.exe" "$build/bin/zuvanto-ctl.exe" "$build"/bin/*.locale "$build"/bin/*.pdf \
   "$build/packaging/windows/Zuvanto.ver" "$folder/"
"$qt/bin/qt-mingw-deploy.sh" "$folder/zuvanto-configurator.exe" "$folder/zuvanto-ctl.exe" >/dev/null
echo "Program folder: $folder"

# The uninstaller removes exactly the files the installer put there, and then each of
# their folders that is left empty: the program may have been installed into a
# folder that holds other programs' files too.
uninstall_list="$build/packaging/windows/uninstall-files.nsh"
packaging/windows/uninstall-list.sh "$folder" > "$uninstall_list"

size_kb=$(du -s --apparent-size -k "$folder" | cut -f1)
makensis -V2 -DVERSION="$version" -DPROGRAM_FOLDER="$folder" -DUNINSTALL_LIST="$uninstall_list" \
  -DICON="$build/packaging/windows/zuvanto-configurator.ico" -DSIZE_KB="$size_kb" \
  -DOUTFILE="$build/Zuvanto-Setup-$version.exe" packaging/windows/installer.nsi
echo "Installer: $build/Zuvanto-Setup-$version.exe"
