#!/usr/bin/env bash
# Runs accessibility_check.py on a private X server, with a private session bus on
# which the AT-SPI bus and registry start as they do on a desktop. Exits 77 (skipped)
# and says why when one of them cannot be had here.
#
#   run-accessibility-check.sh PROGRAM_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program_dir=$1

skip() { echo "SKIP: $*"; exit 77; }

# Debian's own Python has the GObject bindings; another python3 earlier on PATH may not.
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || skip "no Python with the AT-SPI bindings (Debian: python3-pyatspi)"
command -v Xvfb >/dev/null || skip "no Xvfb (Debian: xvfb)"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (Debian: dbus-daemon)"
[ -e /usr/share/dbus-1/services/org.a11y.Bus.service ] || skip "no AT-SPI bus launcher (Debian: at-spi2-core)"

work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
# A display of its own, away from the low numbers other X servers take.
for _ in $(seq 20); do
  display=$((100 + RANDOM % 800))
  [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ] && continue
  # Keys repeat as on a desktop (after half a second, 25 times a second): a key held
  # down must still reach the box as one press and one release.
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp -ardelay 500 -arinterval 40 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "/tmp/.X11-unix/X$display" ] && kill -0 "$xvfb" 2>/dev/null && break
  xvfb=""
done
[ -n "$xvfb" ] || skip "the X server did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$display"
# The desktop's bus would put the program on the user's own screen reader.
unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$python" "$here/accessibility_check.py" "$program_dir"
