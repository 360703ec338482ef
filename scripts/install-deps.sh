#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need (only what is missing).
set -euo pipefail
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
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
