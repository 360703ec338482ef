#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it the way a user's system
# would meet it: its file list, its control fields, lintian, the desktop and AppStream
# validators, and the program unpacked from it (dpkg -x), which must answer --version
# and start its demo on the offscreen platform with every file it needs beside it;
# the signed version file that publishes the package for the web update; and its
# maintainer scripts, run on a root of their own through installing, removing and purging.
#
#   check-package.sh SOURCE_DIR BUILD_DIR VERSION [ARCH]
# ARCH is the build's Debian architecture (default: this machine's); the programs of a
# cross build run here through binfmt_misc (qemu-user for arm64).
set -euo pipefail
source_dir=$(realpath "$1")
build=$(realpath "$2")
version=$3
arch=${4:-$(dpkg --print-architecture)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Compares two texts whole and shows the difference when they differ.
same() {  # what expected actual
  diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || fail "$1 differs (- expected, + found)"
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$work/out/zuvanto-configurator_${version}_${arch}.deb
[ -f "$deb" ] || { ls -R "$work/out" >&2; fail "no $deb"; }

id=example.tobrel.ZuvantoConfigurator
lib=./usr/lib/zuvanto-configurator
expected_files="./usr/bin/zuvanto-configurator -> ../lib/zuvanto-configurator/zuvanto-configurator
./usr/bin/zuvanto-ctl -> ../lib/zuvanto-configurator/zuvanto-ctl
$lib/Zuvanto.ver
$lib/Zuvanto_for_Easywave_de.pdf
$lib/Zuvanto_for_Easywave_en.pdf
$lib/de.locale
$lib/en.locale
$lib/zuvanto-box-sim
$lib/zuvanto-configurator
$lib/zuvanto-ctl
$lib/zuvanto-flasher-sim
./usr/lib/udev/rules.d/70-zuvanto.rules
./usr/lib/sysusers.d/zuvanto-configurator.conf
./etc/zuvanto-configurator/bridge.conf
./lib/systemd/system/zuvanto-bridge.service
./usr/share/applications/$id.desktop
./usr/share/doc/zuvanto-configurator/changelog.gz
./usr/share/doc/zuvanto-configurator/copyright
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/lintian/overrides/zuvanto-configurator
./usr/share/man/man1/zuvanto-configurator.1.gz
./usr/share/man/man1/zuvanto-ctl.1.gz
./usr/share/metainfo/$id.metainfo.xml"
# Plain files and links only (folders follow from them), as "path" or "path -> target".
found_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | LC_ALL=C sort)
same "file list" "$(LC_ALL=C sort <<<"$expected_files")" "$found_files"

same "package fields" "zuvanto-configurator
$version
$arch
dfu-programmer, xdg-utils" "$(for f in Package Version Architecture Recommends; do dpkg-deb -f "$deb" "$f"; done)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib_package in qt6-qpa-plugins libqt6core6 libqt6widgets6 libqt6serialport6 libqt6network6 libqt6svg6 libudev1 libssl3; do
  grep -qE "(^|, )$lib_package( |,|$)" <<<"$depends" || fail "Depends lacks $lib_package: $depends"
done
# Listed whole first: grep -q ends early, and under pipefail tar's broken pipe would
# count as a missing script.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './postinst' <<<"$control_files" || fail "no postinst"
grep -qx './postrm' <<<"$control_files" || fail "no postrm"
grep -qx './prerm' <<<"$control_files" || fail "no prerm"
# The bridge's configuration is the administrator's: an update keeps their changes.
same "conffiles" "/etc/zuvanto-configurator/bridge.conf" "$(dpkg-deb -I "$deb" conffiles)"
same "Suggests" "mosquitto" "$(dpkg-deb -f "$deb" Suggests)"

lintian --fail-on error --display-info --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
# The programs are built as Debian builds its own (dpkg-buildflags, with bindnow); lintian
# tells a program built without them only among its informational tags.
if grep -E ' hardening-' "$work/lintian.log" >&2; then
  fail "lintian finds programs built without Debian's hardening flags"
fi
# Each program has its manual page, and man reads both without a complaint.
if grep -E 'manual-page|manpage|groff-message' "$work/lintian.log" >&2; then
  fail "lintian finds fault with the manual pages"
fi

root=$work/root
dpkg -x "$deb" "$root"
# The bridge's service exposes little: systemd rates it at most 2.5 (its threshold
# counts in tenths).
systemd-analyze security --offline=yes --threshold=25 "$root/lib/systemd/system/zuvanto-bridge.service" \
  >"$work/security.log" 2>&1 || { cat "$work/security.log" >&2; fail "the bridge's service is rated above 2.5"; }
for page in "$root"/usr/share/man/man1/*.1.gz; do
  complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$complaints" ] || fail "man complains about $(basename "$page"): $complaints"
done
# The program's manual page describes every option its --help lists.
page_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$root/usr/share/man/man1/zuvanto-configurator.1.gz" 2>/dev/null)
help_options=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/zuvanto-configurator" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' |
               grep -oE -- '--[a-z-]+' || true)
[ -n "$help_options" ] || fail "zuvanto-configurator --help lists no option"
for option in $help_options; do
  grep -qF -- "$option" <<<"$page_text" || fail "the manual page of zuvanto-configurator lacks $option"
done
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }

# The installed version file keeps the web update from offering this very release.
stamp=$(sed -n 's/^FileStamp=//p' "$root/usr/lib/zuvanto-configurator/Zuvanto.ver")
[[ $stamp =~ ^[0-9]{12}$ ]] || fail "installed FileStamp '$stamp'"
same "installed version file" "[info]
FileStamp=$stamp
Version=$version" "$(cat "$root/usr/lib/zuvanto-configurator/Zuvanto.ver")"

program=$root/usr/bin/zuvanto-configurator
same "--version" "Zuvanto Configurator $version" "$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version)"
same "zuvanto-ctl --version" "zuvanto-ctl $version" "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/zuvanto-ctl" --version)"

# The user's own folders lie in the temporary folder too.
home=$work/home
mkdir -p "$home"
installed=$root/usr/lib/zuvanto-configurator
out=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen \
      timeout 120 "$program" --demo --check-files 2>"$work/stderr") ||
  { cat "$work/stderr" >&2; fail "the unpacked program did not start its demo (exit $?): $out"; }
same "files the unpacked program found" "$installed/de.locale: ok
$installed/en.locale: ok
$installed/Zuvanto_for_Easywave_de.pdf: ok
$installed/Zuvanto_for_Easywave_en.pdf: ok
$installed/zuvanto-box-sim: ok
$installed/zuvanto-flasher-sim: ok" "$out"
# The version file that publishes the package: its version and stamp are the package's own.
key=$source_dir/tests/fixtures/webupdate/release-test.key
"$source_dir/scripts/sign-release" --key "$key" -o "$work/Zuvanto.ver" "$deb"
same "version file" "[info]
FileStamp=$stamp
Filename=zuvanto-configurator_${version}_${arch}.deb
Version=$version
Size=$(stat -c %s "$deb")
SHA256=$(sha256sum "$deb" | cut -d' ' -f1)" "$(head -n -1 "$work/Zuvanto.ver")"
tail -n 1 "$work/Zuvanto.ver" | sed -n 's/^Signature=//p' | base64 -d >"$work/signature"
"$source_dir/scripts/sign-release" --message "$work/Zuvanto.ver" >"$work/message"
openssl pkey -in "$key" -pubout -out "$work/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$work/public.pem" -in "$work/message" \
  -sigfile "$work/signature" >/dev/null || fail "the version file's signature does not verify"
if "$source_dir/scripts/sign-release" --key "$key" --version 9.9.9 -o "$work/other.ver" "$deb" 2>/dev/null; then
  fail "sign-release published the package under another version"
fi
[ ! -e "$work/other.ver" ] || fail "a refused version file was written"

# The maintainer scripts as dpkg runs them, on a root of their own (DPKG_ROOT): the
# package installed, the bridge enabled by the administrator, the package removed and
# installed again (still enabled), then removed and purged (nothing of the service
# left; the system user and its groups stay, as Debian keeps system users).
sysroot=$work/sysroot
dpkg -x "$deb" "$sysroot"
mkdir -p "$sysroot/etc"
dpkg-deb -e "$deb" "$work/control"
unit=zuvanto-bridge.service
maintainer() {  # script arguments...
  DPKG_ROOT=$sysroot DPKG_MAINTSCRIPT_PACKAGE=zuvanto-configurator DPKG_MAINTSCRIPT_NAME=$1 \
    "$work/control/$1" "${@:2}" >>"$work/maintainer.log" 2>&1 || { cat "$work/maintainer.log" >&2; fail "$*"; }
}
removed() {  # what dpkg does around the removal of the files (the unit among them)
  maintainer prerm remove
  rm "$sysroot/lib/systemd/system/$unit"
  maintainer postrm remove
}
service_state() {
  (cd "$sysroot" && find etc/systemd var/lib/systemd -type l -printf '%p -> %l\n' -o -type f -printf '%p\n' 2>/dev/null |
    LC_ALL=C sort)
}
wants=etc/systemd/system/multi-user.target.wants/$unit
record=var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also
maintainer postinst configure
same "service after installing (off)" "$record" "$(service_state)"
same "links recorded for a purge" "/$wants" "$(cat "$sysroot/$record")"
systemctl --root="$sysroot" enable "$unit" >>"$work/maintainer.log" 2>&1 || fail "systemctl enable"
removed
same "service after removing" "$wants -> /lib/systemd/system/$unit
etc/systemd/system/$unit -> /dev/null
$record
var/lib/systemd/deb-systemd-helper-masked/$unit" "$(service_state)"
dpkg -x "$deb" "$sysroot"
maintainer postinst configure "$version"
same "service installed again (still enabled)" "$wants -> /lib/systemd/system/$unit
var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/$unit
$record" "$(service_state)"
removed
maintainer postrm purge
same "service after purging" "" "$(service_state)"
same "system users kept" "zuvanto-bridge" "$(cut -d: -f1 "$sysroot/etc/passwd")"
same "system groups kept" "zuvanto
zuvanto-bridge" "$(cut -d: -f1 "$sysroot/etc/group" | LC_ALL=C sort)"

echo "package $deb: ok"
