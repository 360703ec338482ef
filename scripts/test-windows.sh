#!/usr/bin/env bash
# Runs the Windows build's test programs under Wine (window tests on the offscreen
# platform), then installs the program silently with its installer, starts the
# installed program and uninstalls it again, talks to the box simulator through a COM
# port and downloads from the release server. Ends with one line saying how many
# checks passed and failed; the exit status is 0 only when none failed.
#   ZV_WINDOWS_BUILD_DIR  the Windows build (default build-windows, made by
#                         scripts/build-windows.sh; relative to the repository or absolute)
#   ZV_WINEPREFIX         a Wine folder to use and keep (default: one of the run's own)
# Wine runs without its menu builder, so that nothing the checks install reaches the
# user's desktop menus.
# Further arguments go to ctest (e.g. -R tst_windows).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${ZV_WINDOWS_BUILD_DIR:-build-windows}
[ -f "$build/CTestTestfile.cmake" ] || { echo "No Windows build in $build: run scripts/build-windows.sh" >&2; exit 2; }
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# Each run has a Wine folder of its own, made afresh and removed at the end. Runs side
# by side (two developers, CI beside one) shared one before: the other run's
# "wineserver -k" ended this run's test program as it started (it failed within a
# fraction of a second, without a word), its "wineserver -w" waited for this run's
# programs, and both changed one registry (the COM7 mapping, the trusted test CA) and
# one installed program.
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-wine.XXXXXX")
export WINEPREFIX=${ZV_WINEPREFIX:-$run_dir/prefix}
end_of_run() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$run_dir"
}
trap end_of_run EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine hands a Windows program no Unix QT_* variable; WINEQT_* become QT_* there.
export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1 \
       WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu
# What Wine's menu builder would leave in the home folder; compared at the end.
menus_in_home() {
  find "$HOME/.config/menus" "$HOME/.local/share/applications/wine" \
       "$HOME/.local/share/desktop-directories" -name '*wine*' 2>/dev/null | sort
}
menus_before=$(menus_in_home)
# A new Wine folder reports Windows 10, as most users' systems do, and draws on no
# display: the null graphics driver still gives real (hidden) windows and messages.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  wine winecfg -v win10
  wineserver -w
fi

passed=0 failed=0
check() {  # check <name> <command...>
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "PASS $name"
  else
    failed=$((failed + 1)); echo "FAIL $name"
  fi
}

# The test programs.
log=$(mktemp)
# Into a file, not a pipe: Wine's own background processes would hold a pipe open.
(cd "$build" && ctest --output-on-failure --timeout 900 "$@") > "$log" 2>&1
cat "$log"
ctest_passed=$(grep -c ' Passed ' "$log" || true)
ctest_failed=$(grep -cE '\*\*\*(Failed|Timeout|Exception)|Not Run|Could not find executable' "$log" || true)
passed=$((passed + ctest_passed)); failed=$((failed + ctest_failed))
rm -f "$log"

# The installer: silent install, the installed program runs, the uninstaller removes it.
installer="$build/Zuvanto-Setup-$version.exe"
target="$WINEPREFIX/drive_c/Program Files/Zuvanto Configurator"
program_entry() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZuvantoConfigurator' /v DisplayVersion 2>/dev/null |
    tr -d '\r' | grep -q "REG_SZ *$version\$"
}
installed() {  # installed <folder>: every file of the program folder, the uninstaller, the entry
  local dir=$1 f
  while IFS= read -r f; do
    cmp -s "$build/Zuvanto Configurator/$f" "$dir/$f" || { echo "  not installed: $f"; return 1; }
  done < <(cd "$build/Zuvanto Configurator" && find . -type f | sed 's|^\./||')
  [ -f "$dir/Uninstall.exe" ] && program_entry
}
runs() {
  local out
  out=$(wine "$target/zuvanto-configurator.exe" --version 2>/dev/null | tr -d '\r')
  [ "$out" = "Zuvanto Configurator $version" ] || return 1
  out=$(wine "$target/zuvanto-ctl.exe" --version 2>/dev/null | tr -d '\r')
  [ "$out" = "zuvanto-ctl $version" ]
}
uninstall() {  # uninstall <folder>
  # The uninstaller copies itself away and returns at once; wineserver -w waits for it.
  wine "$1/Uninstall.exe" /S && wineserver -w &&
    ! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZuvantoConfigurator' >/dev/null 2>&1
}
uninstalled() { uninstall "$target" && [ ! -e "$target" ]; }
entry_value() {  # entry_value <name>: a value of the program's entry in the programs list
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZuvantoConfigurator' /v "$1" 2>/dev/null |
    tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
listed_with_icon_size_and_site() {
  local size_kb
  size_kb=$(du -s --apparent-size -k "$build/Zuvanto Configurator" | cut -f1)
  [ "$(entry_value DisplayIcon)" = 'C:\Program Files\Zuvanto Configurator\zuvanto-configurator.exe,0' ] &&
    [ "$(entry_value EstimatedSize)" = "$(printf '0x%x' "$size_kb")" ] &&
    [ "$(entry_value URLInfoAbout)" = "https://www.tobrel.example/" ] &&
    [ "$(entry_value Publisher)" = "Tobrel" ]
}
# Both programs carry an icon (group and pictures), version information naming the
# product and its version, and the manifest, which names Windows 10 and 11 (one entry
# for both) as the only systems, since Qt 6 runs on no older one.
carries_resources() {
  local exe=$1 listing strings manifest
  listing=$(wrestool -l "$exe" 2>/dev/null) || return 1
  for type in 3 14 16 24; do
    grep -q -- "--type=$type " <<< "$listing" || { echo "  $exe: no resource of type $type"; return 1; }
  done
  strings=$(wrestool -x --raw --type=16 "$exe" | strings -el | tr '\n' '|')
  [[ "$strings" == *"|ProductName|Zuvanto Configurator|"* && "$strings" == *"|ProductVersion|$version|"* &&
     "$strings" == *"|OriginalFilename|$(basename "$exe")|"* ]] || { echo "  $exe: version information: $strings"; return 1; }
  manifest=$(wrestool -x --raw --type=24 "$exe")
  grep -q '<dpiAwareness[^>]*>PerMonitorV2<' <<< "$manifest" && grep -q '<activeCodePage[^>]*>UTF-8<' <<< "$manifest" &&
    [ "$(supported_systems <<< "$manifest")" = '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' ] ||
    { echo "  $exe: manifest: $manifest"; return 1; }
}
supported_systems() { grep -o '<supportedOS Id="[^"]*"' | sed 's/.*Id="//; s/"$//'; }
# The installer draws its pages at the display's scale instead of being stretched.
installer_dpi_aware() {
  wrestool -x --raw --type=24 "$installer" | grep -q '<dpiAware[^>]*>true<' ||
    { echo "  $installer: manifest: $(wrestool -x --raw --type=24 "$installer")"; return 1; }
}
# Installed into a folder that holds other programs' files, among them names like the
# program's own (DLLs, manuals, catalogues, a platforms folder): the uninstaller takes
# exactly what the installer put there and leaves every other file, and so the folder.
foreign_files=(other.dll manual.pdf fr.locale platforms/qother.dll tools/readme.txt)
tools="$WINEPREFIX/drive_c/Tools"
into_a_shared_folder() {
  local f
  rm -rf "$tools"
  for f in "${foreign_files[@]}"; do
    mkdir -p "$(dirname "$tools/$f")" && echo "not the program's: $f" > "$tools/$f"
  done
  wine "$installer" /S /D='C:\Tools' && wineserver -w && installed "$tools"
}
only_the_program_removed() {
  local f left want
  uninstall "$tools" || return 1
  for f in "${foreign_files[@]}"; do
    [ "$(cat "$tools/$f" 2>/dev/null)" = "not the program's: $f" ] || { echo "  lost: $f"; return 1; }
  done
  left=$(cd "$tools" && find . | sort)
  want=$(cd "$tools" && { echo .; for f in "${foreign_files[@]}"; do echo "./$f"; echo "./$(dirname "$f")"; done; } |
         sed 's|/\.$||' | sort -u)
  [ "$left" = "$want" ] || { echo "  left in C:\Tools:"; diff <(echo "$want") <(echo "$left") | sed 's/^/    /'; return 1; }
}
if [ -f "$installer" ]; then
  check "installer DPI-aware" installer_dpi_aware
  check "installer /S" bash -c "wine '$installer' /S && wineserver -w"
  check "installed files and program entry" installed "$target"
  check "programs list entry: icon, size, web site" listed_with_icon_size_and_site
  check "zuvanto-configurator.exe resources" carries_resources "$target/zuvanto-configurator.exe"
  check "zuvanto-ctl.exe resources" carries_resources "$target/zuvanto-ctl.exe"
  check "installed programs --version" runs
  check "installed program --check-files" bash -c "wine '$target/zuvanto-configurator.exe' --check-files >/dev/null 2>&1"
  check "uninstaller /S" uninstalled
  check "installer /S /D=C:\Tools beside other files" into_a_shared_folder
  check "uninstaller leaves the other files in C:\Tools" only_the_program_removed
  rm -rf "$tools"
else
  failed=$((failed + 1)); echo "FAIL installer: $installer is missing"
fi
# End to end: zuvanto-ctl.exe talks through COM7 to the box simulator of the Linux
# build. Wine maps COM7 to a link, which each case points at its simulator's
# pseudo-terminal; the output and every byte the simulator received are compared.
host_build=${ZV_HOST_BUILD_DIR:-build}
sim="$host_build/bin/zuvanto-box-sim"
com_link=$run_dir/com7
handshake='*D*V*c?*E?'
wait_until() {  # wait_until <tries of 0.1 s> <command...>
  local tries=$1; shift
  until "$@"; do
    tries=$((tries - 1)); [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
received_at_least() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }
through_com_port() {  # <ctl arguments> <expected output> <expected bytes after the handshake (printf %b)> [simulator options]
  local arguments=$1 want_out=$2 want_wire=$3; shift 3
  local dir pid pty out status ok=0
  dir=$(mktemp -d)
  "$sim" --received "$dir/received" "$@" > "$dir/sim" 2>&1 &
  pid=$!
  if wait_until 100 grep -q '^port ' "$dir/sim"; then
    pty=$(sed -n 's/^port //p' "$dir/sim" | head -n 1)
    ln -sfn "$pty" "$com_link"
    # Into files: Wine's background processes would hold a pipe open.
    # shellcheck disable=SC2086  # the arguments are words
    wine "$build/bin/zuvanto-ctl.exe" --port COM7 $arguments > "$dir/out" 2> "$dir/err"
    status=$?
    out=$(tr -d '\r' < "$dir/out")
    printf '%s%b' "$handshake" "$want_wire" > "$dir/expected"
    wait_until 100 received_at_least "$dir/received" "$(stat -c %s "$dir/expected")"
    if [ "$status" -ne 0 ] || [ "$out" != "$want_out" ]; then
      echo "  zuvanto-ctl ended with $status and wrote: $out $(tr -d '\r' < "$dir/err")"
    elif ! cmp -s "$dir/expected" "$dir/received"; then
      echo "  the box received: $(od -An -c "$dir/received" 2>/dev/null)"
    else
      ok=1
    fi
  else
    echo "  the simulator did not start: $(cat "$dir/sim")"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$dir"
  [ "$ok" -eq 1 ]
}
# A port that does not exist is "no box" (exit 3), not a fault of the box.
no_box_at_com9() {
  local dir status
  dir=$(mktemp -d)
  wine "$build/bin/zuvanto-ctl.exe" --port COM9 info > "$dir/out" 2> "$dir/err"
  status=$?
  [ "$status" -eq 3 ] && [ ! -s "$dir/out" ] &&
    [ "$(tr -d '\r' < "$dir/err")" = "zuvanto-ctl: The port COM9 could not be opened: there is no such port." ]
  status=$?
  rm -rf "$dir"
  return "$status"
}
if [ -x "$sim" ]; then
  # Wine creates its port devices from the registry when it starts.
  wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$com_link" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null; wineserver -w
  check "COM7 info --json" through_com_port "info --json" \
    '{"command":"info","compatible":true,"device":"Zuvanto for EasyWave","firmware":"V1.7","firmwareMajor":1,"firmwareMinor":7,"port":"COM7","result":"done","switchTimeMs":1000}' \
    '' --compat 1 --switch-time 1000
  check "COM7 key 5 2" through_com_port "key 5 2 --hold 0" '' '*t\x05\x02**'
  check "COM7 set address and switch time" through_com_port "set --address 3 --switch-time 2500" '' '*a\x0e*E\x19'
  check "COM9, not there: no box" no_box_at_com9
else
  failed=$((failed + 1)); echo "FAIL end to end through COM7: $sim is missing (build the Linux program first)"
fi

# The bridge is a command of zuvanto-ctl.exe as of the Linux one: the same help, the
# same exit code (the Linux program is the one scripts/build-windows.sh built).
same_as_linux() {  # <zuvanto-ctl arguments...>
  local dir ok=0
  dir=$(mktemp -d)
  wine "$build/bin/zuvanto-ctl.exe" "$@" > "$dir/windows" 2>&1
  echo "exit $?" >> "$dir/windows"
  "$host_build/bin/zuvanto-ctl" "$@" > "$dir/linux" 2>&1
  echo "exit $?" >> "$dir/linux"
  if tr -d '\r' < "$dir/windows" | cmp -s - "$dir/linux"; then
    ok=1
  else
    diff <(tr -d '\r' < "$dir/windows") "$dir/linux" | sed 's/^/  /'
  fi
  rm -rf "$dir"
  [ "$ok" -eq 1 ]
}
check "zuvanto-ctl.exe bridge --help as on Linux" same_as_linux bridge --help
check "zuvanto-ctl.exe help bridge as on Linux" same_as_linux help bridge

# Downloads: the update's downloader, with TLS through Schannel, fetches an installer
# from the release server of scripts/release-server (run on Linux): refused while the
# test CA is not trusted, then, once it is, whole with a length and chunked. Wine's
# chain building ignores CA certificates handed to Qt (it reports the issuer as not
# found), so the test CA is trusted the way a user trusts a company CA: in the user's
# root store, of this private Wine folder only, and taken out again afterwards.
served=$(mktemp -d)
head -c 3000000 /dev/urandom > "$served/setup.exe"
test_ca=tests/fixtures/webupdate/test-ca.pem
root_key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$(
  openssl x509 -in "$test_ca" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')"
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
trust_test_ca() {  # the store's entry: the certificate as property 32, X.509 encoding
  local der
  der=$(openssl x509 -in "$test_ca" -outform DER | od -An -tx1 -v | tr -d ' \n')
  wine reg add "$root_key" /v Blob /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der" /f >/dev/null 2>&1 &&
    wineserver -w
}
distrust_test_ca() { wine reg delete "$root_key" /f >/dev/null 2>&1; wineserver -w; }
downloaded() {  # downloaded trusted|untrusted <server options...>
  local want=$1; shift
  local pid out status
  rm -f "$served/address" "$served/got"
  python3 scripts/release-server --dir "$served" --quiet "$@" > "$served/address" &
  pid=$!
  if wait_until 100 test -s "$served/address"; then
    out=$(wine "$build/bin/download_check.exe" "$(head -1 "$served/address")setup.exe" "Z:$served/got" \
            2>"$served/stderr" | tr -d '\r')
    if [ "$want" = trusted ]; then
      [ "$out" = "ok 3000000" ] && cmp -s "$served/setup.exe" "$served/got"
    else
      [[ "$out" == "failed: SSL handshake failed: "* ]] && [ ! -e "$served/got" ]
    fi
    status=$?
  else
    out="(the release server did not start)" status=1
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  [ "$status" -eq 0 ] || echo "download_check said: $out"
  return "$status"
}
distrust_test_ca
check "download from an untrusted server refused" downloaded untrusted
if trust_test_ca; then
  check "download with a length" downloaded trusted
  check "chunked download" downloaded trusted --chunked
  distrust_test_ca
else
  failed=$((failed + 1)); echo "FAIL downloads: the test CA could not be trusted in $WINEPREFIX"
fi
rm -rf "$served"

wineserver -k 2>/dev/null || true
check "no Wine menu entries in the home folder" test "$(menus_in_home)" = "$menus_before"

echo "Windows tests under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
