#!/usr/bin/env bash
# Cross-builds for arm64 (build-arm64, or $ZV_ARM64_BUILD_DIR) and runs the test programs
# of the core, zuvanto-ctl and the bridge as arm64 programs under qemu-user
# (qemu-aarch64-static, see cmake/aarch64-linux-gnu.cmake): the box session, the
# hot-plug rules, the box services, zuvanto-ctl and the bridge, with the box simulator on
# pseudo-terminals and the bridge against this machine's own Mosquitto on 127.0.0.1;
# then makes the arm64 package and checks it as the amd64 one is checked. Further
# arguments go to ctest.
#
# The test programs start zuvanto-ctl (arm64) as a child process; the kernel hands it to
# qemu through binfmt_misc, where this script registers qemu for arm64 (as root). Those
# children find the same arm64 libraries as the test programs: no QEMU_LD_PREFIX.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZV_ARM64_BUILD_DIR:-build-arm64}
tests=(tst_device_core tst_boxsession tst_hotplugrules tst_boxservices tst_ctl tst_bridge tst_bridgeparts)
./scripts/install-deps.sh --arch arm64

binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" ||
  { echo "binfmt_misc cannot be mounted: arm64 child processes would not start" >&2; exit 1; }
# Registered afresh: the kernel keeps the interpreter it opened at registration (flag
# F), which an update of qemu-user leaves in place.
[ ! -e "$binfmt/qemu-aarch64" ] || echo -1 > "$binfmt/qemu-aarch64"
cat /usr/lib/binfmt.d/qemu-aarch64.conf > "$binfmt/register"
unset QEMU_LD_PREFIX

ZV_BUILD_DIR=$build ./scripts/build-cross.sh cmake/aarch64-linux-gnu.cmake -DBUILD_TESTING=ON -- \
  "${tests[@]}" zuvanto-ctl zuvanto-box-sim zuvanto-flasher-sim catalogues
file "$build/bin/zuvanto-ctl" | grep -q 'ARM aarch64' || { echo "$build/bin/zuvanto-ctl is no arm64 program" >&2; exit 1; }
(cd "$build" && ctest --output-on-failure -j"$(nproc)" -R "^($(IFS='|'; echo "${tests[*]}"))\$" "$@")

# The package, from the same folder: everything else is built now.
ZV_ARM64_BUILD_DIR=$build ./scripts/package.sh --arch arm64 >/dev/null
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tests/packaging/check-package.sh . "$build" "$version" arm64

# lintian finds nothing in the arm64 package that it does not find in this machine's.
host_build=${ZV_HOST_BUILD_DIR:-build}
ZV_BUILD_DIR=$host_build ./scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$host_build/CPackConfig.cmake" -B "$work" >/dev/null
findings() { lintian --display-info --tag-display-limit 0 "$1" 2>/dev/null | LC_ALL=C sort; }
only_arm64=$(LC_ALL=C comm -13 <(findings "$work"/zuvanto-configurator_*.deb) \
             <(findings "$build/zuvanto-configurator_${version}_arm64.deb"))
[ -z "$only_arm64" ] || { echo "lintian finds in the arm64 package only:" >&2; echo "$only_arm64" >&2; exit 1; }
echo "arm64 package: lintian finds nothing that the $(dpkg --print-architecture) package lacks"
