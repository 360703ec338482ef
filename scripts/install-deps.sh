#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need (only what is missing).
#
#   scripts/install-deps.sh               for this machine's own build
#   scripts/install-deps.sh --arch arm64  also for a cross build to arm64: the foreign
#                                         architecture, the cross compilers, the arm64
#                                         -dev packages beside the machine's own, and
#                                         qemu-user to run the arm64 programs here
#                                         (from Debian's backports, see below)
# An install that would remove a package (an arm64 library in place of the machine's
# own) is refused before anything changes.
set -euo pipefail
arch=
case "${1:-}" in
  --arch) arch=${2:?--arch needs an architecture} ;;
  "") ;;
  *) echo "usage: $0 [--arch ARCH]" >&2; exit 2 ;;
esac
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev qt6-tools-dev-tools
  qt6-qpa-plugins libqt6svg6 libgl-dev
  libudev-dev libfontconfig-dev libssl-dev openssl
  libmosquitto-dev mosquitto
  gettext umockdev libumockdev-dev libglib2.0-dev
  xvfb xauth fonts-dejavu-core
  dbus-daemon at-spi2-core python3-pyatspi
  dfu-programmer python3 xdg-utils
  dpkg-dev file lintian appstream desktop-file-utils systemd
  clang clang-format curl ccache
)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
updated=0
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
    $SUDO apt-get update
    updated=1
  fi
  packages+=(
    "crossbuild-essential-$arch" binfmt-support
    "qt6-base-dev:$arch" "qt6-serialport-dev:$arch" "qt6-svg-dev:$arch" "libgl-dev:$arch"
    "libudev-dev:$arch" "libfontconfig-dev:$arch" "libssl-dev:$arch" "libmosquitto-dev:$arch"
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Installs the packages named (names or .deb files), unless that would remove one: a
# library of another architecture must match the machine's own version exactly, and
# where the two cannot stand side by side apt would remove the machine's one instead.
install_keeping_all() {
  local install=(apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "$@")
  local removed
  removed=$(apt-get -s "${install[@]:1}" | sed -n 's/^Remv //p')
  if [ -n "$removed" ]; then
    echo "Not installing: it would remove these packages:" >&2
    echo "$removed" | sed 's/^/  /' >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO "${install[@]}"
}

# qemu-user before 8.0 refuses clone() with CLONE_PIDFD, which Qt's QProcess uses on a
# kernel that has it: every child process of an arm64 test program failed to start
# ("fork failure"). Debian 12 has 7.2, its backports a newer one, fetched through an apt
# configuration of its own (the system's sources stay as they are, the keyring the same).
qemu_from_backports() {
  local version
  version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
  [ -n "$version" ] && dpkg --compare-versions "$version" ge 1:8 && return 0
  local work=${XDG_CACHE_HOME:-$HOME/.cache}/zuvanto/backports
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME-backports")
  mkdir -p "$work/parts" "$work/lists/partial" "$work/debs"
  sed -n '0,/^$/p' /etc/apt/sources.list.d/debian.sources | sed "s/^Suites: .*/Suites: $suite/" > "$work/parts/backports.sources"
  local apt=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::State::Lists=$work/lists")
  apt-get "${apt[@]}" update >/dev/null
  rm -f "$work"/debs/*.deb
  (cd "$work/debs" && apt-get "${apt[@]}" download qemu-user qemu-user-binfmt qemu-user-static)
  install_keeping_all "$work"/debs/*.deb
}

if [ ${#missing[@]} -gt 0 ]; then
  [ "$updated" -eq 1 ] || $SUDO apt-get update
  install_keeping_all "${missing[@]}"
fi
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  qemu_from_backports
fi
