#!/usr/bin/env bash
# The packed Windows programs and their installers under Wine (Debian's wine64) on Xvfb,
# against the Linux build's vorl-sim on a pseudo-terminal mapped to the Wine port COM7:
#   I. the NSIS installer (setup.exe /S): the files in Program Files\VORL panel, the Start
#      menu's three shortcuts and the Add/Remove Programs entry;
#   1. the installed vorl-panel.exe with no unit: "No VORL found", alone, on standard error,
#      its box (a screenshot) dismissed by a key, exit status 1; vorl-trend.exe with no file
#      asks for one;
#  II. the next version packed by pack.sh, signed with a certificate made here (each PE file
#      of the folder, both installers and the uninstaller verify against it, once signed),
#      and this version's MSI built again (another ProductCode);
# III. a table of install sequences with setup.exe and the MSI (upgrades into a custom folder,
#      the same version twice, downgrades, one installer over the other, the signed build):
#      each step's exit status, then what is installed, where, the Add/Remove entries, and
#      after the uninstall that nothing is left;
#   0. vorl-panel-demo.exe with no --port: it needs one (exit status 2);
#   2. vorl-panel-demo.exe --port COM7=COM7, from the zip's folder as shipped: read-out, ":PLAC",
#      ticks a second apart, START, STOP and a set point saved, each with its exact commands on
#      the wire; a screenshot at 100 %;
#   3. the same with the desktop at 150 % (144 dpi, which Wine gives every process): the
#      window's size as Qt's scaling makes it, a screenshot;
#   4. two candidate ports: "Multiple devices found - enter COM port" on standard error, the
#      port dialog, "7" and Enter open COM7 and read the unit out.
#   6. vorl.exe --help in a console (wine cmd on a terminal): UTF-8 shown as such;
#   7. the panel with a silent unit: it answers Windows, a click waits for the tick, a close
#      closes COM7 within 0.5 s;
#   8. vorl.exe record on COM7 serves the unit through its named pipe: vorl.exe read, laser off
#      and the panel attach to it; the recording's end frees the port. A busy pipe of that name,
#      another program's, is not served beside.
# Each run has a fresh Wine prefix WORK_DIR/prefix, a copy of WORK_DIR/prefix-clean, which is
# made once (wineboot takes a while) and kept. None of its
# COM ports may lead to a real serial port: the link to every port but COM7 is replaced by a
# folder, so that Wine's detection of /dev/ttyS* and /dev/ttyUSB* cannot place one, and that
# is checked before any program runs.
#   run_wine.sh ZIP KIT_DIR LINUX_BIN_DIR WORK_DIR
#   V. the folders an install makes above its own go with it, one there before stays (both
#      installers, a first install and an upgrade in place);
#  VI. an upgrade while vorl.exe record runs in a console of its own: closed by Ctrl+C.
# While working on the installers: WINE_TEST_SEQUENCES=REGEX runs only the rows of III whose
# description matches, WINE_TEST_RUNNING=REGEX those of IV (and VI, "console"),
# WINE_TEST_FOLDERS=REGEX those of V, and WINE_TEST_INSTALLERS_ONLY=1 leaves out 1 and ends
# after VI.
# Exits 77, saying why and what to install, when Wine or the X server cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
. "$here/../support/wire_session.sh"
zip=${1:?usage: run_wine.sh ZIP KIT_DIR LINUX_BIN_DIR WORK_DIR}
kit=${2:?usage: run_wine.sh ZIP KIT_DIR LINUX_BIN_DIR WORK_DIR}
bin=${3:?usage: run_wine.sh ZIP KIT_DIR LINUX_BIN_DIR WORK_DIR}
work=${4:?usage: run_wine.sh ZIP KIT_DIR LINUX_BIN_DIR WORK_DIR}
mkdir -p "$work" && work=$(cd "$work" && pwd)
run=$work/run
pids=()
wine_up=
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    [ -n "$wine_up" ] && "$wineserver" -k >/dev/null 2>&1
    wait 2>/dev/null
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$run"/*.err; do [ -s "$f" ] && { echo "--- ${f##*/}"; tr -d '\r' <"$f"; }; done
    [ -s "$run/wire.log" ] && { echo "--- wire log (last lines)"; tail -n 30 "$run/wire.log"; }
    exit 1
}
skip() { echo "SKIP (the Windows programs were not run under Wine): $*"; exit 77; }

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] && [ -x "$wineserver" ] || skip "wine64 is not installed; install it with: apt-get install wine64"
for tool in xdotool import unzip; do
    command -v "$tool" >/dev/null || skip "$tool is missing; install it with: apt-get install xdotool imagemagick unzip"
done
[ -n "${WINE_TEST_INSTALLERS_ONLY:-}" ] || [ -x "$bin/vorl-sim" ] || fail "no Linux vorl-sim in $bin (./build.sh build makes it)"
rm -rf "$run" && mkdir -p "$run"
start_xvfb "$run" || skip "$XVFB_ERROR"

# winemenubuilder would copy the installers' shortcuts into this machine's own desktop menu.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64
export WINEPREFIX=$work/prefix-clean
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making the Wine prefix $WINEPREFIX (once)"
    rm -rf "$WINEPREFIX"
    started=$SECONDS
    "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || skip "wineboot failed: $(tail -n 3 "$work/wineboot.log")"
    "$wineserver" -w
    echo "  wineboot took $((SECONDS - started)) s"
fi
# Installs must start from nothing installed.
"$wineserver" -k 2>/dev/null
"$wineserver" -w
rm -rf "$work/prefix" && cp -a "$WINEPREFIX" "$work/prefix" || fail "cannot copy the Wine prefix"
export WINEPREFIX=$work/prefix
# Every COM port but COM7 is a folder, which Wine cannot turn into a link; COM7 is taken by
# the registry, so no detected device can take its number either. Wine places ports only when
# its session starts, so the session is ended first.
"$wineserver" -k 2>/dev/null
"$wineserver" -w
dosdevices=$WINEPREFIX/dosdevices
for n in $(seq 256); do
    [ "$n" = 7 ] && continue
    [ -d "$dosdevices/com$n" ] && [ ! -L "$dosdevices/com$n" ] && continue
    rm -f "$dosdevices/com$n" && mkdir "$dosdevices/com$n" || fail "cannot block $dosdevices/com$n"
done
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$run/pty" /f >/dev/null ||
    fail "cannot map COM7 in the Wine registry"
"$wineserver" -k 2>/dev/null
"$wineserver" -w
# One session for every run below; its start places the ports.
"$wineserver" -p >"$run/wineserver.log" 2>&1 || fail "cannot start the wineserver"
wine_up=1
"$wine" cmd /c exit >/dev/null 2>&1
links=$(find "$dosdevices" -maxdepth 1 -type l -iname 'com*' -printf '%f -> %l\n')
[ "$links" = "com7 -> $run/pty" ] || fail "Wine's COM ports are not only COM7 -> $run/pty: ${links:-none}"
if find "$dosdevices" -maxdepth 1 -type l -lname '/dev/tty*' | grep -q .; then
    fail "a Wine device leads to a real serial port: $(ls -l "$dosdevices" | grep /dev/tty)"
fi
ports=$("$wine" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' | awk '$2 == "REG_SZ" { print $3 }' | paste -sd' ')
[ "$ports" = COM7 ] || fail "Wine lists the serial ports '$ports', not only COM7"
echo "OK: Wine's only COM port is COM7, mapped to $run/pty"

unzip -q "$zip" -d "$run/zip" || fail "cannot unzip $zip"
shipped=$(echo "$run"/zip/*)
# The timed sessions below (2 to 8) run the programs of the zip's folder as shipped, on its own
# Qt5SerialPort.dll (the kit's bin/ one), which reads COM7 under Wine 8.

# find_window TITLE_REGEX SECONDS: the first visible X window so named, waited for. A window that
# goes away while xdotool walks the tree (Wine makes and ends many) ends xdotool with an X error
# at once: it is asked again until the time is up.
find_window() {
    local found="" deadline=$((SECONDS + $2))
    while [ -z "$found" ] && [ $SECONDS -lt $deadline ]; do
        found=$(timeout "$((deadline - SECONDS + 1))" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1)
        [ -n "$found" ] || sleep 0.1
    done
    echo "$found"
}
# end_program PID WINDOW: ends the program and waits until its window has gone, so that the
# next search cannot find it.
end_program() {
    kill "$1"
    wait "$1" 2>/dev/null
    for _ in $(seq 200); do xdotool getwindowname "$2" >/dev/null 2>&1 || return 0; sleep 0.05; done
    fail "the window of the program ended stays on the screen"
}
# wait_exit PID SECONDS: waits for PID to end; its status is in exit_status.
wait_exit() {
    local deadline=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
    wait "$1"
    exit_status=$?
}
# lines FILE: FILE's lines without the C runtime's CR.
lines() { tr -d '\r' <"$1"; }

# The installers beside the zip, made by installers.sh from the folder the zip was packed from.
out_dir=$(dirname "$zip")
name=$(basename "$zip" .zip)
version=${name#vorl-panel-}
version=${version%-win64}
setup=$out_dir/$name-setup.exe
msi=$out_dir/$name.msi
staged=$out_dir/pack/$name
for f in "$setup" "$msi" "$staged/vorl-panel.exe"; do [ -e "$f" ] || fail "no $f (./build.sh windows makes it)"; done
for tool in osslsigncode openssl msiinfo wrestool x86_64-w64-mingw32-strings; do
    command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install osslsigncode openssl msitools icoutils binutils-mingw-w64-x86-64)"
done
. "$here/../../windows/pe_imports.sh"
drive_c=$WINEPREFIX/drive_c
installed=$drive_c/Program\ Files/VORL\ panel
arp='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# arp_value KEY NAME: a value of the Add/Remove Programs entry KEY, empty when there is none.
arp_value() {
    "$wine" reg query "$arp\\$1" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print; exit }'
}
# arp_required KEY NAME [WANT]: a value the entry must have (WANT, when given). Under a loaded
# machine one `reg query` in many has shown a value other than the one the next one showed,
# right after the installer's end; a value not (yet) as wanted is asked for again, for up to
# 3 s, and each read that differed is said.
arp_required() {
    local value deadline=$((SECONDS + 3))
    while :; do
        value=$(arp_value "$1" "$2")
        if [ $# -ge 3 ]; then [ "$value" = "$3" ] && break; else [ -n "$value" ] && break; fi
        [ $SECONDS -lt $deadline ] || break
        echo "  (reg query: $2 under $1 was '$value'; asked again)" >&2
        sleep 0.2
    done
    echo "$value"
}
# shortcuts: the .lnk files of every Start menu (all users' and the user's), by name.
shortcuts() {
    find "$drive_c/ProgramData/Microsoft/Windows/Start Menu" "$drive_c/users" -path '*Start Menu*' -name '*.lnk' \
        -printf '%f\n' 2>/dev/null | LC_ALL=C sort | paste -sd,
}
# unix_path C:\WINDOWS\PATH: where it is in the prefix.
unix_path() { local p=${1#[Cc]:\\}; echo "$drive_c/${p//\\//}"; }
# check_installed WHAT ARP_KEY VERSION [FOLDER]: the files in FOLDER (Windows path, Program
# Files\VORL panel by default), the Start menu and the Add/Remove entry.
check_installed() {
    local what=$1 key=$2 want=$3 folder=${4:-'C:\Program Files\VORL panel'} value dir
    dir=$(unix_path "$folder")
    for f in vorl-panel.exe vorl-trend.exe vorl.exe vorl-sim.exe vorl-panel-demo.exe Qt5Core.dll platforms/qwindows.dll \
             LICENSE.txt README-windows.txt; do
        [ -f "$dir/$f" ] || fail "$what: $f is not in $folder"
    done
    value=$(shortcuts)
    [ "$value" = "VORL panel README.lnk,VORL panel.lnk,VORL trend viewer.lnk" ] ||
        fail "$what: the Start menu holds '$value', not the panel, the trend viewer and the README"
    value=$(arp_required "$key" DisplayName "VORL panel")
    [ "$value" = "VORL panel" ] || fail "$what: no Add/Remove entry \"VORL panel\" under $key (DisplayName '$value')"
    value=$(arp_required "$key" DisplayVersion "$want")
    [ "$value" = "$want" ] || fail "$what: Add/Remove shows version '$value', not $want"
    [ -n "$(arp_required "$key" Publisher)" ] || fail "$what: Add/Remove names no publisher"
    value=$(arp_required "$key" InstallLocation)
    [ "${value%\\}" = "$folder" ] || fail "$what: Add/Remove's InstallLocation is '$value', not $folder"
    # Add/Remove's help and readme entries open the installed README.
    local name
    for name in HelpLink Readme; do
        value=$(arp_required "$key" "$name" "$folder\\README-windows.txt")
        [ "$value" = "$folder\\README-windows.txt" ] || fail "$what: Add/Remove's $name is '$value', not the installed README"
    done
}
# entries: the Add/Remove entries called "VORL panel".
entries() {
    local count=0 key
    while read -r key; do
        [ "$(arp_value "${key##*\\}" DisplayName)" = "VORL panel" ] && count=$((count + 1))
    done < <("$wine" reg query "$arp" 2>/dev/null | tr -d '\r' | grep -i '\\Uninstall\\')
    echo "$count"
}
# The folders the installs below use.
program_files='C:\Program Files\VORL panel'
custom='C:\Tools\VORL'
# check_removed WHAT: no file, no shortcut, no entry and no key of the product are left, in
# Program Files or the custom folder.
check_removed() {
    local folder dir
    for folder in "$program_files" "$custom"; do
        dir=$(unix_path "$folder")
        [ ! -e "$dir" ] || fail "$1: $folder is left: $(cd "$dir" && find . | head -n 5 | paste -sd' ')"
    done
    [ -z "$(shortcuts)" ] || fail "$1: Start-menu shortcuts are left: $(shortcuts)"
    find "$drive_c" -path '*Start Menu*' -name 'VORL panel' | grep -q . && fail "$1: a Start-menu folder \"VORL panel\" is left"
    [ "$(entries)" = 0 ] || fail "$1: an Add/Remove entry is left"
    for key in 'HKLM\Software\VORL panel' 'HKLM\Software\VORL panel developers'; do
        "$wine" reg query "$key" >/dev/null 2>&1 && fail "$1: the registry key $key is left"
    done
    return 0
}
# wait_gone PATH SECONDS: the uninstaller returns at once and works from a copy in %TEMP%.
wait_gone() {
    local deadline=$((SECONDS + $2))
    while [ -e "$1" ]; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.1; done
}
# run_waited SECONDS WHAT COMMAND...: runs a Windows program to its end, which must be 0.
run_waited() {
    local seconds=$1 what=$2
    shift 2
    "$wine" "$@" >"$run/$what.out" 2>"$run/$what.err" &
    local pid=$!
    pids+=($pid)
    wait_exit "$pid" "$seconds" || fail "$what did not end within $seconds s"
    [ "$exit_status" = 0 ] || fail "$what ended with $exit_status"
}
# (Their output is taken first: verify fails on an unsigned file, which pipefail would pass on.)
signed_ok() {
    local out
    out=$(osslsigncode verify -CAfile "$run/sign/cert.pem" -in "$1" 2>&1) && grep -q '^Signature verification: ok' <<<"$out"
}
unsigned() {
    local out
    out=$(osslsigncode verify -in "$1" 2>&1)
    grep -Eq '^(No signature found|MSI file has no signature)' <<<"$out"
}

# The probe: built here by the cross compiler, it sees what the desktop sees of a program
# (tests/tools/win_probe.cpp).
probe=$run/vorl-win-probe.exe
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -static -o "$probe" \
    "$here/../tools/win_probe.cpp" -luser32 2>"$run/probe-build.err" ||
    fail "cannot build the probe: $(head -n 5 "$run/probe-build.err")"
# probe ARGS...: runs the probe; its line is in probe_said. Through a file, not a pipe: the
# desktop process Wine starts for the probe's first window call keeps its standard streams.
probe() {
    local status
    "$wine" "$probe" "$@" >"$run/probe.out" 2>&1
    status=$?
    probe_said=$(lines "$run/probe.out")
    return "$status"
}

# I. The NSIS installer, silent, into a prefix with nothing installed.
check_removed "before any install"
started=$SECONDS
run_waited 120 setup "$setup" /S
check_installed "setup.exe /S" "VORL panel" "$version"
quiet=$(arp_value "VORL panel" QuietUninstallString)
[ "$quiet" = '"C:\Program Files\VORL panel\Uninstall.exe" /S' ] || fail "QuietUninstallString is '$quiet'"
[ "$(arp_value "VORL panel" DisplayIcon)" = 'C:\Program Files\VORL panel\vorl-panel.exe' ] ||
    fail "DisplayIcon is '$(arp_value "VORL panel" DisplayIcon)'"
[ "$(arp_value "VORL panel" EstimatedSize)" != "" ] || fail "Add/Remove has no EstimatedSize"
echo "OK: setup.exe /S installs into Program Files\\VORL panel in $((SECONDS - started)) s, with the Start menu's panel, trend viewer and README and the Add/Remove entry"

# The installed uninstaller's own VERSIONINFO, which Properties > Details and software
# inventories show: the uninstaller's, not setup.exe's, with setup.exe's version.
check_uninstaller_info() {
    local file="$installed/Uninstall.exe" info pair fixed
    info=$(wrestool -x --raw --type=version "$file" 2>/dev/null | x86_64-w64-mingw32-strings -el | paste -sd'|')
    for pair in "FileDescription|VORL panel $version uninstaller" "OriginalFilename|Uninstall.exe" "ProductName|VORL panel" \
                "FileVersion|$version" "ProductVersion|$version"; do
        [[ "|$info|" == *"|$pair|"* ]] || fail "the installed Uninstall.exe's VERSIONINFO lacks $pair: $info"
    done
    [[ "$info" =~ \|LegalCopyright\|[^|]*GPL-3\.0-or-later ]] || fail "Uninstall.exe's LegalCopyright names no licence: $info"
    fixed=$(pe_file_version "$file")
    [ "$fixed" = "$version.0" ] && [ "$(pe_file_version "$setup")" = "$fixed" ] ||
        fail "Uninstall.exe's file version is '$fixed', setup.exe's '$(pe_file_version "$setup")', not both $version.0"
    echo "OK: the installed Uninstall.exe's VERSIONINFO is its own: \"VORL panel $version uninstaller\", Uninstall.exe, $fixed as setup.exe's"
}
check_uninstaller_info

# 1. The installed panel with no unit (not while only the installers are tried).
if [ -z "${WINE_TEST_INSTALLERS_ONLY:-}" ]; then
    "$wine" "$installed/vorl-panel.exe" >"$run/no-unit.out" 2>"$run/no-unit.err" &
    panel=$!
    pids+=($panel)
    box=$(find_window '^VORL 2\.4 & 2\.6$' 60)
    [ -n "$box" ] || fail "vorl-panel.exe showed no box"
    [ "$(lines "$run/no-unit.err")" = 'No VORL found' ] || fail "standard error is not the one line \"No VORL found\" while the box is up"
    import -window "$box" "$work/screenshot-no-unit.png" || fail "no screenshot of the box"
    xdotool windowfocus --sync "$box" key Return
    wait_exit "$panel" 20 || fail "vorl-panel.exe did not end after Enter on its box"
    [ "$exit_status" = 1 ] || fail "vorl-panel.exe ended with $exit_status, not 1"
    echo "OK: with no unit, the installed vorl-panel.exe writes \"No VORL found\" to standard error, its box goes on Enter, exit status 1 (box: $work/screenshot-no-unit.png)"

    # The Start menu's trend viewer starts with no file: it asks for one.
    "$wine" "$installed/vorl-trend.exe" >"$run/trend-bare.out" 2>"$run/trend-bare.err" &
    trend=$!
    pids+=($trend)
    dialog=$(find_window '^vorl-trend: open a recording$' 60)
    [ -n "$dialog" ] || fail "vorl-trend.exe with no file shows no dialog asking for one"
    end_program "$trend" "$dialog"
    echo "OK: the installed vorl-trend.exe with no file asks for a recording"

    # A file that is not there, named as a script or the dialog gives it: the box names it in
    # the native form, and so does standard error; Enter ends the program with 1. The box's
    # texts are read through the clipboard (a Qt box copies them on Ctrl+C).
    "$wine" "$installed/vorl-trend.exe" 'C:/Lab Data/missing.csv' >"$run/trend-missing.out" 2>"$run/trend-missing.err" &
    trend=$!
    pids+=($trend)
    box=$(find_window '^vorl-trend$' 60)
    [ -n "$box" ] || fail "vorl-trend.exe on a missing file shows no box"
    import -window "$box" "$work/screenshot-trend-missing.png" || fail "no screenshot of vorl-trend.exe's box"
    xdotool windowfocus --sync "$box" key ctrl+c
    said=
    for _ in $(seq 100); do
        probe clipboard && said=$probe_said && [[ "$said" == *'C:\Lab Data\missing.csv'* ]] && break
        sleep 0.1
    done
    [[ "$said" == *'C:\Lab Data\missing.csv'* ]] || fail "vorl-trend.exe's box does not name C:\\Lab Data\\missing.csv: $said"
    xdotool windowfocus --sync "$box" key Return
    wait_exit "$trend" 20 || fail "vorl-trend.exe did not end after Enter on its box"
    [ "$exit_status" = 1 ] || fail "vorl-trend.exe on a missing file ended with $exit_status, not 1"
    reason=$(lines "$run/trend-missing.err")
    [[ "$reason" == 'vorl-trend: C:\Lab Data\missing.csv: '* ]] || fail "vorl-trend.exe's standard error is '$reason'"
    echo "OK: vorl-trend.exe on a missing file shows the box \"$(grep -F 'missing.csv' <<<"$said" | head -n 1)\", writes it to standard error, exit status 1 after Enter"
fi

# I's installation goes again before the sequences below.
started=$SECONDS
run_waited 60 uninstall "$installed/Uninstall.exe" /S
wait_gone "$installed" 60 || fail "Program Files\\VORL panel is still there a minute after Uninstall.exe /S"
check_removed "Uninstall.exe /S"
echo "OK: Uninstall.exe /S leaves no file, shortcut or registry key ($((SECONDS - started)) s)"

# II. What the sequences install: this build's installers, unsigned; the next version's,
# packed and signed by pack.sh as a release is, with a certificate made here; and this
# version's MSI built again, which gets a ProductCode of its own.
mapfile -t own_pe < <(find "$staged" -type f \( -iname '*.exe' -o -iname '*.dll' \) | LC_ALL=C sort)
for f in "$setup" "$msi" "${own_pe[@]}"; do unsigned "$f" || fail "${f##*/} is signed, though no certificate was given"; done
mkdir -p "$run/sign"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VORL panel test signing" -addext extendedKeyUsage=codeSigning \
    -keyout "$run/sign/key.pem" -out "$run/sign/cert.pem" 2>"$run/sign/openssl.err" || fail "openssl: $(cat "$run/sign/openssl.err")"
later=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")
started=$SECONDS
VORL_SIGN_CERT=$run/sign/cert.pem VORL_SIGN_KEY=$run/sign/key.pem \
    "$here/../../windows/pack.sh" "$out_dir" "$kit" "$run/later" "$later" >"$run/later.log" 2>&1 ||
    fail "packing the signed $later: $(tail -n 5 "$run/later.log")"
"$here/../../windows/installers.sh" "$run/rebuilt" "$staged" "$version" msi >"$run/rebuilt.log" 2>&1 ||
    fail "building the MSI of $version again: $(tail -n 5 "$run/rebuilt.log")"
echo "  the signed $later and the MSI of $version built again took $((SECONDS - started)) s"
later_folder=$run/later/pack/vorl-panel-$later-win64
later_setup=$run/later/vorl-panel-$later-win64-setup.exe
later_msi=$run/later/vorl-panel-$later-win64.msi
rebuilt_msi=$run/rebuilt/vorl-panel-$version-win64.msi
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }'; }
[ "$(product_code "$rebuilt_msi")" != "$(product_code "$msi")" ] || fail "the MSI built again has the same ProductCode"

# A signature that verifies against the test root, and one only: nothing is signed twice.
signed_once() {
    local out
    out=$(osslsigncode verify -CAfile "$run/sign/cert.pem" -in "$1" 2>&1) && grep -q '^Signature verification: ok' <<<"$out" &&
        grep -q '^Number of verified signatures: 1$' <<<"$out"
}
# check_signed WHAT DIR [EXTRA]: every PE file in DIR is signed once, and DIR holds the same PE
# files as the signed folder (and EXTRA, the uninstaller); signed_count says how many.
check_signed() {
    local what=$1 dir=$2 extra=${3:-} f list
    list=$(cd "$dir" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | LC_ALL=C sort)
    [ "$list" = "$( (cd "$later_folder" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||'
                     [ -z "$extra" ] || echo "$extra") | LC_ALL=C sort)" ] ||
        fail "$what: the PE files are not those of the signed folder: $(paste -sd' ' <<<"$list")"
    while read -r f; do
        signed_once "$dir/$f" || fail "$what: $f is not signed once by the test certificate:" \
            "$(osslsigncode verify -CAfile "$run/sign/cert.pem" -in "$dir/$f" 2>&1 | grep -E 'Number|verification|No signature' | paste -sd' ')"
    done <<<"$list"
    signed_count=$(wc -l <<<"$list")
}
check_signed "the signed folder" "$later_folder"
for f in "$later_setup" "$later_msi"; do
    signed_once "$f" || fail "${f##*/} is not signed once by the test certificate"
done
! osslsigncode verify -in "$later_setup" >/dev/null 2>&1 || fail "the signature verifies without the test certificate's root"
# The NSIS plugins setup.exe unpacks into %TEMP% and loads (7-Zip reads them out).
7z x -y -o"$run/later/unpacked" "$later_setup" '$PLUGINSDIR/*.dll' >/dev/null 2>&1 || fail "7z cannot read setup.exe's plugins"
plugins=("$run/later/unpacked/\$PLUGINSDIR"/*.dll)
[ -f "${plugins[0]}" ] || fail "setup.exe holds no plugin"
for f in "${plugins[@]}"; do signed_once "$f" || fail "setup.exe's plugin ${f##*/} is not signed once by the test certificate"; done
twice=$(grep -E '^(Signed|Already signed)' "$run/later.log" | sed 's/^[^/]*//' | LC_ALL=C sort | uniq -d)
[ -z "$twice" ] || fail "sign.sh was given these files twice: $twice"
echo "OK: the signed $later: its $signed_count PE files (programs, DLLs, plugins), setup.exe and its ${#plugins[@]} NSIS plugins, the MSI and the uninstaller (below) verify, each with one signature; the build's own are unsigned"

# III. Install sequences, each from nothing installed. A row: what it is | the installs, in
# order, each with the exit status it must end with (setup.exe /S, msiexec /i /qn, through
# cmd, which shows the whole status: Wine's own is its low byte) | what is installed after
# them | where | how many Add/Remove entries | "signed": each installed PE file is checked.
# setup.exe refuses with 1638, msiexec with 1603. Then what is installed is uninstalled.
declare -A art_file=([setup-$version]=$setup [setup-$later]=$later_setup [msi-$version]=$msi [msi-$later]=$later_msi
                     [msi-$version-rebuilt]=$rebuilt_msi)
sequences=(
    "$version into a custom folder, then $later silently | setup-$version /D=$custom -> 0, setup-$later -> 0 | setup-$later | $custom | 1 |"
    "the same with the MSI | msi-$version INSTALLDIR=$custom -> 0, msi-$later -> 0 | msi-$later | $custom | 1 |"
    "the MSI's upgrade in full UI into another folder | msi-$version -> 0, msi-$later /qf INSTALLDIR=$custom -> 0 | msi-$later | $custom | 1 |"
    "setup.exe of one version twice | setup-$version -> 0, setup-$version -> 0 | setup-$version | $program_files | 1 |"
    "$later, then $version | setup-$later -> 0, setup-$version -> 1638 | setup-$later | $program_files | 1 |"
    "the MSI of $later, then of $version | msi-$later -> 0, msi-$version -> 1603 | msi-$later | $program_files | 1 |"
    "the same-version MSI twice | msi-$version -> 0, msi-$version-rebuilt -> 0 | msi-$version-rebuilt | $program_files | 1 |"
    "setup.exe, then the MSI | setup-$version -> 0, msi-$later -> 1603 | setup-$version | $program_files | 1 |"
    "the MSI, then setup.exe | msi-$version -> 0, setup-$later -> 1638 | msi-$version | $program_files | 1 |"
    "the signed build by setup.exe | setup-$later -> 0 | setup-$later | $program_files | 1 | signed"
    "the signed build by the MSI | msi-$later -> 0 | msi-$later | $program_files | 1 | signed"
)
# run_install ARTEFACT ARGS...: runs it through cmd to its end; its exit status is in exit_status.
run_install() {
    local art=$1 file win line
    shift
    file=${art_file[$art]:-}
    [ -n "$file" ] || fail "no artefact $art"
    win=$("$wine" winepath -w "$file" | tr -d '\r')
    # msiexec is silent (/qn) unless the step gives its UI level (/qf, /qb...).
    case "$art" in
        msi-*) [[ " $* " == *" /q"* ]] && line="msiexec /i \"$win\" $*" || line="msiexec /i \"$win\" /qn $*" ;;
        *) line="\"$win\" /S $*" ;;
    esac
    printf '@echo off\r\n%s\r\necho status=%%ERRORLEVEL%%\r\n' "$line" >"$drive_c/install.bat"
    "$wine" cmd /c 'C:\install.bat' >"$run/install.out" 2>"$run/install.err" &
    local pid=$!
    pids+=($pid)
    wait_exit "$pid" 180 || fail "$art $* did not end within 180 s"
    exit_status=$(tr -d '\r' <"$run/install.out" | sed -n 's/^status=//p')
}
trim() { sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$1"; }
# clean_up_row: after a failed row, removes what it left by every way there is, so that the
# next row starts from nothing installed again.
clean_up_row() {
    local key folder dir
    while read -r key; do
        key=${key##*\\}
        [ "$(arp_value "$key" DisplayName)" = "VORL panel" ] || continue
        case "$key" in
            '{'*) "$wine" msiexec /x "$key" /qn >/dev/null 2>&1 ;;
            *) "$wine" reg delete "$arp\\$key" /f >/dev/null 2>&1 ;;
        esac
    done < <("$wine" reg query "$arp" 2>/dev/null | tr -d '\r' | grep -i '\\Uninstall\\')
    for folder in "$program_files" "$custom"; do
        dir=$(unix_path "$folder")
        rm -rf "$dir"
    done
    find "$drive_c" -path '*Start Menu*' -name 'VORL panel' -exec rm -rf {} + 2>/dev/null
    "$wine" reg delete 'HKLM\Software\VORL panel' /f >/dev/null 2>&1
    check_removed "cleaning up after a failed row"
}
# Each row runs in a subshell, so that a failing row is reported and the others still run;
# the first failure of a row ends it, and the rows after it start from nothing installed.
failed_rows=()
for row in "${sequences[@]}"; do
    IFS='|' read -r what steps expect folder want_entries check <<<"$row"
    [[ "$what" =~ ${WINE_TEST_SEQUENCES:-.} ]] || continue
    (
        what=$(trim "$what") expect=$(trim "$expect") folder=$(trim "$folder") want_entries=$(trim "$want_entries") check=$(trim "$check")
        started=$SECONDS
        IFS=',' read -ra step_list <<<"$steps"
        for step in "${step_list[@]}"; do
            want=$(trim "${step##*->}")
            read -ra args <<<"${step%->*}"
            run_install "${args[@]}"
            [ "$exit_status" = "$want" ] || fail "$what: ${args[*]} ended with '$exit_status', not $want"
        done
        case "$expect" in
            setup-*) kind=setup key="VORL panel" ;;
            *) kind=msi key=$(product_code "${art_file[$expect]}") ;;
        esac
        expect_version=${expect#*-}
        expect_version=${expect_version%-rebuilt}
        check_installed "$what" "$key" "$expect_version" "$folder"
        [ "$(entries)" = "$want_entries" ] || fail "$what: Add/Remove lists $(entries) entries \"VORL panel\", not $want_entries"
        dir=$(unix_path "$folder")
        for other in "$program_files" "$custom"; do
            [ "$other" = "$folder" ] || [ ! -e "$(unix_path "$other")" ] || fail "$what: $other is there too"
        done
        # One uninstaller, in the folder, after setup.exe; none after the MSI.
        uninstallers=$(find "$drive_c" -iname 'Uninstall.exe' -not -path '*/windows/*' | sed "s|^$drive_c/||" | paste -sd' ')
        if [ $kind = setup ]; then
            [ "$uninstallers" = "$(unix_path "$folder/Uninstall.exe" | sed "s|^$drive_c/||")" ] ||
                fail "$what: the uninstallers are '$uninstallers', not the one in $folder"
        else
            [ -z "$uninstallers" ] || fail "$what: an NSIS uninstaller is left: $uninstallers"
        fi
        if [ "$check" = signed ]; then
            if [ $kind = setup ]; then check_signed "$what" "$dir" Uninstall.exe; else check_signed "$what" "$dir"; fi
        fi
        if [ $kind = setup ]; then
            quiet=$(arp_value "$key" QuietUninstallString)
            [ "$quiet" = "\"$folder\\Uninstall.exe\" /S" ] || fail "$what: QuietUninstallString is '$quiet'"
            run_waited 60 uninstall "$dir/Uninstall.exe" /S
            wait_gone "$dir" 60 || fail "$what: $folder is still there a minute after Uninstall.exe /S"
        else
            run_waited 120 msi-remove msiexec /x "$key" /qn
        fi
        check_removed "$what, then uninstalled"
        echo "OK: $what: ${expect_version} by $kind in $folder, $want_entries entry${check:+, each PE file signed once ($signed_count)}; removed again ($((SECONDS - started)) s)"
    ) || {
        failed_rows+=("$(trim "$what")")
        clean_up_row
    }
done
[ ${#failed_rows[@]} -eq 0 ] || fail "install sequences failed: $(printf '"%s" ' "${failed_rows[@]}")"

# IV. Upgrades and an uninstall while a VORL program runs from the installation folder. The
# installed files are compared with the folders they came from: never a mix of two versions,
# never exit 0 over one. A program that closes ends as its own close ends it; a file a program
# still holds is replaced at the restart (3010), which `wineboot -r` performs here.
# same_files WHAT DIR REF: DIR holds REF's files, each byte for byte, and besides them only the
# uninstaller.
same_files() {
    local what=$1 dir=$2 ref f extra
    ref=$(cd "$3" && pwd)
    while read -r f; do
        cmp -s "$ref/$f" "$dir/$f" || { echo "$what: $f is not $(basename "$ref")'s"; return 1; }
    done < <(cd "$ref" && find . -type f | sed 's|^\./||')
    extra=$(cd "$dir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | while read -r f; do [ -e "$ref/$f" ] || echo "$f"; done)
    [ -z "$extra" ] || { echo "$what: files that are no version's: $extra"; return 1; }
}
# start_installed PROGRAM ARGS...: the installed program in the background; its pid in started_pid.
start_installed() {
    local program=$1
    shift
    "$wine" "$installed/$program" "$@" >"$run/running.out" 2>"$run/running.err" &
    started_pid=$!
    pids+=($started_pid)
}
printf 'time,tec_temperature\r\n' >"$run/lab.csv"
lab_csv=$("$wine" winepath -w "$run/lab.csv" | tr -d '\r')
# wizard ARTEFACT ANSWER: setup.exe with its wizard: each page awaited by its heading and its
# button pressed (the probe finds the wizard's controls), then ANSWER (OK or Cancel) on the box
# naming the running programs; after OK the finish page, with its "Run" unticked. The exit
# status is in exit_status.
wizard() {
    local win step
    win=$("$wine" winepath -w "${art_file[$1]}" | tr -d '\r')
    printf '@echo off\r\n"%s"\r\necho status=%%ERRORLEVEL%%\r\n' "$win" >"$drive_c/install.bat"
    "$wine" cmd /c 'C:\install.bat' >"$run/install.out" 2>"$run/install.err" &
    local pid=$!
    pids+=($pid)
    local steps=("await|Setup will install" "press|Next >" "await|License Agreement" "press|I Agree"
                 "await|Choose Install Location" "press|Next >" "await|Choose Start Menu Folder" "press|Install"
                 "await|These VORL programs are running" "press|$2")
    [ "$2" = OK ] && steps+=("await|Completing" "press|Run VORL panel" "press|Finish")
    for step in "${steps[@]}"; do
        probe "${step%%|*}" 'VORL panel Setup' "${step#*|}" || fail "the wizard of $1: $probe_said"
        # The box is seen once it is up; its screenshot shows what the operator reads.
        [ "$step" = "await|These VORL programs are running" ] && import -window root "$work/screenshot-setup-running.png" 2>/dev/null
    done
    wait_exit "$pid" 60 || fail "the wizard of $1 did not end"
    exit_status=$(tr -d '\r' <"$run/install.out" | sed -n 's/^status=//p')
}
# Each case in a subshell, so that the next starts from nothing installed.
running_rows=(trend-silent vorl-silent held-dll wizard-cancel wizard-ok uninstall deep-folder)
for row in "${running_rows[@]}"; do
    [[ "$row" =~ ${WINE_TEST_RUNNING:-.} ]] || continue
    started=$SECONDS
    (
        # What a row started ends with it, passed or not.
        trap 'kill ${started_pid:-} ${holder:-} ${sim_pid:-} 2>/dev/null' EXIT
        case $row in
            deep-folder)
                # A folder that setup.exe made above its own goes with it when empty.
                deep='C:\Deep Sub\VORL Lab'
                run_install "setup-$version" "/D=$deep"
                [ "$exit_status" = 0 ] || fail "$row: setup.exe /D=$deep ended with $exit_status"
                check_installed "$row" "VORL panel" "$version" "$deep"
                run_waited 60 uninstall "$(unix_path "$deep")/Uninstall.exe" /S
                wait_gone "$(unix_path 'C:\Deep Sub')" 60 || fail "$row: C:\\Deep Sub, made by setup.exe, is left after the uninstall"
                check_removed "$row"
                echo "OK: setup.exe /D=$deep, then Uninstall.exe /S: C:\\Deep Sub, which setup.exe made, is gone too"
                exit 0
                ;;
        esac
        run_install "setup-$version"
        [ "$exit_status" = 0 ] || fail "$row: setup.exe $version ended with $exit_status"
        holder=
        case $row in
            vorl-*)
                "$bin/vorl-sim" --link "$run/pty" >/dev/null &
                sim_pid=$!
                pids+=($sim_pid)
                for _ in $(seq 100); do [ -e "$run/pty" ] && break; sleep 0.05; done
                start_installed vorl.exe --port COM7 record --interval 0.2 --output 'Z:'"$run/vorl-running.csv"
                for _ in $(seq 300); do [ "$(lines "$run/vorl-running.csv" 2>/dev/null | grep -c '^[0-9]')" -ge 2 ] && break; sleep 0.1; done
                [ "$(lines "$run/vorl-running.csv" 2>/dev/null | grep -c '^[0-9]')" -ge 2 ] ||
                    fail "$row: the installed vorl.exe record wrote no rows: $(lines "$run/running.err" | head -n 3)"
                shipped_reads=1
                ;;
            held-dll)
                "$wine" "$probe" hold 'C:\Program Files\VORL panel\Qt5Core.dll' >"$run/hold.out" 2>&1 &
                holder=$!
                pids+=($holder)
                for _ in $(seq 100); do grep -q held "$run/hold.out" && break; sleep 0.1; done
                grep -q held "$run/hold.out" || fail "$row: the probe does not hold Qt5Core.dll: $(lines "$run/hold.out")"
                ;;
            *)
                start_installed vorl-trend.exe "$lab_csv"
                [ -n "$(find_window '^vorl-trend: lab\.csv' 60)" ] || fail "$row: the installed vorl-trend.exe shows no window"
                ;;
        esac
        case $row in
            wizard-cancel)
                wizard "setup-$later" Cancel
                [ "$exit_status" = 1602 ] || fail "$row: Cancel on the box ended setup.exe with $exit_status, not 1602"
                kill -0 "$started_pid" 2>/dev/null || fail "$row: vorl-trend.exe was closed though the operator cancelled"
                problem=$(same_files "$row" "$installed" "$staged") || fail "$problem"
                check_installed "$row" "VORL panel" "$version"
                [ "$(entries)" = 1 ] || fail "$row: Add/Remove lists $(entries) entries"
                end_program "$started_pid" "$(find_window '^vorl-trend: lab\.csv' 5)"
                echo "OK: $row: the wizard names vorl-trend.exe before anything is removed; Cancel gives 1602, $version whole, vorl-trend.exe still running"
                ;;
            uninstall)
                run_waited 60 uninstall "$installed/Uninstall.exe" /S
                wait_gone "$installed" 60 || fail "$row: the folder is left: $(cd "$installed" && find . -type f | head -n 5 | paste -sd' ')"
                wait_exit "$started_pid" 10 || fail "$row: vorl-trend.exe still runs after the uninstall"
                [ "$exit_status" = 0 ] || fail "$row: vorl-trend.exe ended with $exit_status, not 0 as after its own close"
                check_removed "$row"
                echo "OK: $row: Uninstall.exe /S closes the running vorl-trend.exe (exit status 0) and leaves nothing"
                exit 0
                ;;
            *)
                if [ "$row" = wizard-ok ]; then wizard "setup-$later" OK; else run_install "setup-$later"; fi
                status=$exit_status
                case $row in
                    held-dll | vorl-silent)
                        # A program that is not VORL's cannot be asked to close, nor, under Wine,
                        # a vorl.exe started with no console to send Ctrl+C to: their files are
                        # replaced at the restart, which ends them first.
                        [ "$status" = 3010 ] || fail "$row: setup.exe $later with files held ended with $status, not 3010"
                        queued=$(cd "$installed" && find . -name '*.vorl-new' | sed 's|^\./||; s|\.vorl-new$||' | LC_ALL=C sort | paste -sd' ')
                        [ -n "$queued" ] || fail "$row: 3010, yet no file waits for the restart"
                        kill "${holder:-$started_pid}"
                        wait "${holder:-$started_pid}" 2>/dev/null
                        "$wine" wineboot -r >/dev/null 2>&1
                        after="after the restart (it replaced $queued)"
                        ;;
                    *)
                        [ "$status" = 0 ] || fail "$row: setup.exe $later ended with $status"
                        wait_exit "$started_pid" 10 || fail "$row: the running program was not closed"
                        [ "$exit_status" = 0 ] || fail "$row: the program ended with $exit_status, not 0 as after its own close"
                        after="at once"
                        ;;
                esac
                problem=$(same_files "$row" "$installed" "$later_folder") || fail "$problem"
                check_installed "$row" "VORL panel" "$later"
                [ "$(entries)" = 1 ] || fail "$row: Add/Remove lists $(entries) entries"
                echo "OK: $row: setup.exe $later exits $status; every installed file is $later's $after, one entry${shipped_reads:+ (the installed vorl.exe recorded COM7 on the shipped Qt5SerialPort.dll)}"
                ;;
        esac
        run_waited 60 uninstall "$installed/Uninstall.exe" /S
        wait_gone "$installed" 60 || fail "$row: the folder is left after the uninstall"
        check_removed "$row, then uninstalled"
    ) || {
        failed_rows+=("$row")
        clean_up_row
    }
    echo "  ($row: $((SECONDS - started)) s)"
done
[ ${#failed_rows[@]} -eq 0 ] || fail "installs while a program runs failed: $(printf '"%s" ' "${failed_rows[@]}")"

# V. The folders an install makes above its own go with it when they are empty; a folder that
# was there before stays, and so does what it holds. A row: the installer's kind | the
# versions installed in turn into FOLDER (the later one upgrades in place) | FOLDER | the
# highest folder the first install makes above it | the folder that is there before (with a
# file in it), or none.
made_folder_rows=(
    "msi | $version | C:\\Deep Sub\\VORL Lab | C:\\Deep Sub |"
    "msi | $version | C:\\Lab Tools\\Deep Sub\\VORL Lab | C:\\Lab Tools\\Deep Sub | C:\\Lab Tools"
    "setup | $version | C:\\Lab Tools\\Deep Sub\\VORL Lab | C:\\Lab Tools\\Deep Sub | C:\\Lab Tools"
    "msi | $version $later | C:\\Lab Tools\\Deep Sub\\VORL Lab | C:\\Lab Tools\\Deep Sub | C:\\Lab Tools"
    "setup | $version $later | C:\\Lab Tools\\Deep Sub\\VORL Lab | C:\\Lab Tools\\Deep Sub | C:\\Lab Tools"
)
# check_made_folders KIND VERSIONS FOLDER MADE EXISTING: one row.
check_made_folders() {
    local kind=$1 versions=$2 folder=$3 made=$4 existing=$5 v key
    if [ -n "$existing" ]; then
        mkdir -p "$(unix_path "$existing")" && echo kept >"$(unix_path "$existing")/notes.txt" || fail "cannot make $existing"
    fi
    for v in $versions; do
        if [ "$kind" = msi ]; then run_install "msi-$v" "INSTALLDIR=\"$folder\""; else run_install "setup-$v" "/D=$folder"; fi
        [ "$exit_status" = 0 ] || fail "$kind $v into $folder ended with $exit_status"
    done
    if [ "$kind" = msi ]; then key=$(product_code "${art_file[msi-$v]}"); else key="VORL panel"; fi
    check_installed "$kind into $folder" "$key" "$v" "$folder"
    if [ "$kind" = msi ]; then
        run_waited 120 msi-remove msiexec /x "$key" /qn
    else
        run_waited 60 uninstall "$(unix_path "$folder")/Uninstall.exe" /S
    fi
    wait_gone "$(unix_path "$made")" 60 || fail "$kind $versions: $made, made by the install, is left after the uninstall"
    if [ -n "$existing" ]; then
        [ "$(cat "$(unix_path "$existing")/notes.txt" 2>/dev/null)" = kept ] ||
            fail "$kind $versions: $existing, which was there before, or its file is gone after the uninstall"
        rm -rf "$(unix_path "$existing")"
    fi
    check_removed "$kind $versions into $folder, then uninstalled"
    echo "OK: $kind $versions into $folder, then its uninstall: $made, which the install made, is gone${existing:+, $existing, which was there, stays}"
}
for row in "${made_folder_rows[@]}"; do
    IFS='|' read -r kind versions folder made existing <<<"$row"
    [[ "$row" =~ ${WINE_TEST_FOLDERS:-.} ]] || continue
    started=$SECONDS
    (check_made_folders "$(trim "$kind")" "$(trim "$versions")" "$(trim "$folder")" "$(trim "$made")" "$(trim "$existing")") || {
        failed_rows+=("$(trim "$kind") $(trim "$versions") into $(trim "$folder")")
        clean_up_row
        rm -rf "$(unix_path "$(trim "$made")")"
        [ -z "$(trim "$existing")" ] || rm -rf "$(unix_path "$(trim "$existing")")"
    }
    echo "  ($(trim "$kind") $(trim "$versions"): $((SECONDS - started)) s)"
done
[ ${#failed_rows[@]} -eq 0 ] || fail "the folders the installs made: $(printf '"%s" ' "${failed_rows[@]}")"

# VI. An upgrade while `vorl.exe record` runs from the installation folder in a console of its
# own, as one started from Explorer, a shortcut or the Task Scheduler runs: setup.exe's Ctrl+C
# on that console ends the recording after its last whole row, and nothing waits for a restart.
# Wine delivers a console's Ctrl+C only to the processes of the sender's process group (Windows
# to every process of the console), so one cmd starts both: vorl.exe in a new console (start),
# then, once the test has seen rows recorded (a line on cmd's standard input), setup.exe /S.
check_console_upgrade() {
    local csv=$run/console-record.csv fifo=$run/console-go.fifo setup_win batch status last
    trap 'kill ${sim_pid:-} ${batch:-} 2>/dev/null' EXIT
    run_install "setup-$version"
    [ "$exit_status" = 0 ] || fail "console: setup.exe $version ended with $exit_status"
    rm -f "$run/pty" "$csv" "$fifo"
    "$bin/vorl-sim" --link "$run/pty" >/dev/null &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$run/pty" ] && break; sleep 0.05; done
    setup_win=$("$wine" winepath -w "$later_setup" | tr -d '\r')
    printf '@echo off\r\nstart "vorl record" "%s\\vorl.exe" --port COM7 record --interval 0.2 --output "Z:%s"\r\nset /p go=\r\n"%s" /S\r\necho status=%%ERRORLEVEL%%\r\n' \
        "$program_files" "$csv" "$setup_win" >"$drive_c/console-upgrade.bat"
    mkfifo "$fifo" || fail "console: cannot make $fifo"
    "$wine" cmd /c 'C:\console-upgrade.bat' <"$fifo" >"$run/console-upgrade.out" 2>"$run/console-upgrade.err" &
    batch=$!
    exec 7>"$fifo"
    for _ in $(seq 600); do [ "$(lines "$csv" 2>/dev/null | grep -c '^[0-9]')" -ge 2 ] && break; sleep 0.1; done
    [ "$(lines "$csv" 2>/dev/null | grep -c '^[0-9]')" -ge 2 ] || fail "console: vorl.exe record in its console wrote no rows"
    pgrep -f 'VORL panel.vorl\.exe --port COM7 record' >/dev/null || fail "console: no vorl.exe record runs from $program_files"
    echo go >&7
    exec 7>&-
    wait_exit "$batch" 180 || fail "console: setup.exe $later did not end within 180 s"
    status=$(lines "$run/console-upgrade.out" | sed -n 's/^status=//p')
    [ "$status" = 0 ] || fail "console: setup.exe $later with vorl.exe record running in a console ended with '$status', not 0"
    for _ in $(seq 100); do pgrep -f 'VORL panel.vorl\.exe --port COM7 record' >/dev/null || break; sleep 0.1; done
    ! pgrep -f 'VORL panel.vorl\.exe --port COM7 record' >/dev/null || fail "console: vorl.exe record still runs after the upgrade"
    last=$(lines "$csv" | tail -n 1)
    [[ "$last" == '# ended: '* ]] || fail "console: the recording does not end with its \"# ended:\" line: $(lines "$csv" | tail -n 3 | paste -sd'|')"
    [ "$(lines "$csv" | tail -n 2 | head -n 1 | tr -cd , | wc -c)" = "$(lines "$csv" | grep -m1 '^time,' | tr -cd , | wc -c)" ] ||
        fail "console: the row before \"# ended:\" is not whole: $(lines "$csv" | tail -n 2 | head -n 1)"
    problem=$(same_files console "$installed" "$later_folder") || fail "$problem"
    check_installed console "VORL panel" "$later"
    [ "$(entries)" = 1 ] || fail "console: Add/Remove lists $(entries) entries"
    echo "OK: setup.exe $later closes vorl.exe record running in its own console with Ctrl+C: exit status 0, the recording ends with \"$last\" after $(lines "$csv" | grep -c '^[0-9]') whole rows, every file is $later's"
    run_waited 60 uninstall "$installed/Uninstall.exe" /S
    wait_gone "$installed" 60 || fail "console: the folder is left after the uninstall"
    check_removed "console, then uninstalled"
}
if [[ console =~ ${WINE_TEST_RUNNING:-.} ]]; then
    (check_console_upgrade) || {
        clean_up_row
        fail "the upgrade with vorl.exe record in a console failed"
    }
fi

[ -z "${WINE_TEST_INSTALLERS_ONLY:-}" ] || { echo "Ended after the installers (WINE_TEST_INSTALLERS_ONLY)"; exit 0; }

# 0. The demo on Windows has no unit of its own: without --port it says so and exits 2.
"$wine" "$shipped/vorl-panel-demo.exe" >"$run/demo-bare.out" 2>"$run/demo-bare.err" &
demo=$!
pids+=($demo)
wait_exit "$demo" 60 || fail "vorl-panel-demo.exe with no --port did not end"
[ "$exit_status" = 2 ] || fail "vorl-panel-demo.exe with no --port ended with $exit_status, not 2"
lines "$run/demo-bare.err" | grep -q 'needs a port to talk to: --port NAME=DEVICE' ||
    fail "vorl-panel-demo.exe with no --port does not say that it needs one"
echo "OK: vorl-panel-demo.exe with no --port says it needs one and exits 2"

# 2. The unit, through the demo on COM7, at 100 %.
"$bin/vorl-sim" --link "$run/pty" --log "$run/wire.log" >/dev/null &
sim=$!
pids+=($sim)
for _ in $(seq 100); do [ -e "$run/pty" ] && break; sleep 0.05; done
[ -e "$run/pty" ] || fail "vorl-sim did not start"
"$wine" "$shipped/vorl-panel-demo.exe" --port COM7=COM7 >"$run/demo.out" 2>"$run/demo.err" &
panel=$!
pids+=($panel)
window=$(find_window '^VORL2\.4\+6 User Interface$' 60)
[ -n "$window" ] || fail "the panel window did not appear"
WIRE_LOG=$run/wire.log WIRE_WAIT=10
run_session
size=$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }')
[ "$size" = 604x279 ] || fail "the window is $size at 100 %, not 604x279"
import -window "$window" "$work/screenshot-windows.png" || fail "no screenshot"
end_program "$panel" "$window"
check_session "$run/wire.log" "$run" || fail "wire log check"

# 3. 150 %: the desktop at 144 dpi, as Windows' display setting makes it. Wine 8 gives every
# process per-monitor awareness and that dpi whatever its manifest says, so this shows Qt's
# scaling (AA_EnableHighDpiScaling, PassThrough rounding), not the manifest's awareness
# (check_resources.sh). The window and its texts scale; a screenshot once the readings are in.
# The setting is read by each process as it starts.
before=$(ticks)
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null || fail "cannot set Wine's dpi"
"$wine" "$shipped/vorl-panel-demo.exe" --port COM7=COM7 >"$run/demo-150.out" 2>"$run/demo-150.err" &
panel=$!
pids+=($panel)
window=$(find_window '^VORL2\.4\+6 User Interface$' 60)
[ -n "$window" ] || fail "the panel window did not appear at 150 %"
wait_for_ticks() { for _ in $(seq 200); do [ "$(ticks)" -ge "$1" ] && return 0; sleep 0.05; done; fail "no poll ticks at 150 %"; }
wait_for_ticks $((before + 7)) # the read-out's own readings, then two ticks
size=$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }')
case "$size" in 906x418 | 906x419) ;; *) fail "the window is $size at 150 %, not 906x419" ;; esac
import -window "$window" "$work/screenshot-windows-150.png" || fail "no screenshot at 150 %"
end_program "$panel" "$window"
"$wine" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null || fail "cannot set Wine's dpi back"
echo "OK: at 150 % (144 dpi) the window is $size"

# 4. Two candidates: the diagnostic, then the port dialog takes "7".
before=$(grep -c ' cmd :PLAC' "$run/wire.log")
"$wine" "$shipped/vorl-panel-demo.exe" --port COM7=COM7 --port COM8=COM8 >"$run/multi.out" 2>"$run/multi.err" &
panel=$!
pids+=($panel)
dialog=$(find_window '^Dialog$' 60)
[ -n "$dialog" ] || fail "no port dialog with two candidates"
lines "$run/multi.err" | grep -qx 'Multiple devices found - enter COM port' ||
    fail "\"Multiple devices found - enter COM port\" is not on standard error"
xdotool windowfocus --sync "$dialog" type --delay 40 '7'
xdotool key Return
for _ in $(seq 200); do [ "$(grep -c ' cmd :PLAC' "$run/wire.log")" -gt "$before" ] && break; sleep 0.05; done
[ "$(grep -c ' cmd :PLAC' "$run/wire.log")" -gt "$before" ] || fail "\"7\" in the port dialog did not open COM7"
end_program "$panel" "$(find_window '^VORL2\.4\+6 User Interface$' 20)"
echo "OK: two candidates print \"Multiple devices found - enter COM port\"; \"7\" in the dialog opens COM7"
echo "Screenshots: $work/screenshot-windows.png, $work/screenshot-windows-150.png"

# 5. The companions on COM7: vorl reads the unit and records it, vorl-trend draws the recording.
"$wine" "$shipped/vorl.exe" --port COM7 read >"$run/vorl-read.out" 2>"$run/vorl-read.err" &
vorl=$!
pids+=($vorl)
wait_exit "$vorl" 60 || fail "vorl.exe read did not end"
[ "$exit_status" = 0 ] || fail "vorl.exe read ended with $exit_status: $(lines "$run/vorl-read.err")"
for name in tec_voltage tec_current tec_temperature ld_current body_temperature set_point; do
    lines "$run/vorl-read.out" | grep -Eq "^$name: [0-9.]+$" || fail "vorl.exe read printed no $name: $(lines "$run/vorl-read.out")"
done
"$wine" "$shipped/vorl.exe" --port COM7 record --count 3 --interval 0.2 --output 'Z:'"$run/run.csv" \
    >"$run/vorl-record.out" 2>"$run/vorl-record.err" &
vorl=$!
pids+=($vorl)
wait_exit "$vorl" 60 || fail "vorl.exe record did not end"
[ "$exit_status" = 0 ] || fail "vorl.exe record ended with $exit_status: $(lines "$run/vorl-record.err")"
rows=$(lines "$run/run.csv" | grep -c '^[0-9]')
[ "$rows" = 3 ] || fail "vorl.exe record --count 3 wrote $rows rows"
echo "OK: vorl.exe reads COM7 and records 3 rows"
"$wine" "$shipped/vorl-trend.exe" --png 'Z:'"$run/trend.png" 'Z:'"$run/run.csv" \
    >"$run/trend.out" 2>"$run/trend.err" &
trend=$!
pids+=($trend)
wait_exit "$trend" 60 || fail "vorl-trend.exe --png did not end"
[ "$exit_status" = 0 ] || fail "vorl-trend.exe --png ended with $exit_status: $(lines "$run/trend.err")"
identify "$run/trend.png" >/dev/null 2>&1 || fail "vorl-trend.exe wrote no picture"
echo "OK: vorl-trend.exe draws the recording into a PNG"

# 6. vorl.exe in a console: on a terminal Wine gives it one, which shows what the program
# writes in the console's output code page; the "…" of the help's synopsis is UTF-8.
command -v script >/dev/null || fail "script is missing (apt-get install bsdutils)"
vorl_win=$("$wine" winepath -w "$shipped/vorl.exe" | tr -d '\r')
LC_ALL=C.UTF-8 script -qec "\"$wine\" cmd /c \"$vorl_win\" --help" /dev/null </dev/null >"$run/console.raw" 2>&1 ||
    fail "vorl.exe --help in a console failed: $(lines "$run/console.raw" | tail -n 3)"
# What the terminal shows, without Wine's cursor sequences.
sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' "$run/console.raw" | tr -d '\r' >"$run/console.out"
grep -q 'Usage: vorl \[--port PORT\] COMMAND …' "$run/console.out" ||
    fail "the console shows vorl.exe's help as: $(grep -a 'Usage:' "$run/console.out")"
grep -q -- '--port <PORT> *The unit.s port, such as COM3' "$run/console.out" || fail "vorl.exe's help gives no Windows port example"
echo "OK: vorl.exe --help in a console shows its UTF-8 as such, with Windows examples"

# 7. The panel keeps answering Windows while a silent unit holds an exchange. A probe built
# here by the cross compiler sends the window WM_NULL (SendMessageTimeout, 1 s) every 100 ms
# and asks IsHungAppWindow: every message is answered within 200 ms and the window is never
# "hung". A click made meanwhile runs after the exchange; a close from the desktop (X's
# WM_DELETE_WINDOW, which Wine turns into WM_SYSCOMMAND SC_CLOSE as alt+F4 and the title bar's
# button send) ends the exchange and closes COM7 within 0.5 s, as on Linux. Under Wine a Qt
# program's last window stays on the X screen until its process has ended, some 2 s after the
# close, an empty QMainWindow's too: that part is Wine's; it is reported and given 5 s. First,
# a reply left in the line by a program ended in the middle of its exchange is not the next
# program's.
# Each check reports on its own; the stage fails at its end if one did.
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
mute_log=$run/mute-wire.log
control=$run/mute
probe_failures=()
probe_fail() {
    echo "FAIL: $*"
    probe_failures+=("$*")
}
start_mute_unit() {
    rm -f "$run/pty" "$mute_log" "$mute_log.muted" "$control"
    "$bin/vorl-mute-unit" --link "$run/pty" --control "$control" --log "$mute_log" "$@" &
    mute_unit=$!
    pids+=($mute_unit)
    for _ in $(seq 100); do [ -e "$run/pty" ] && break; sleep 0.05; done
    [ -e "$run/pty" ] || fail "the scripted unit did not start"
}
stop_mute_unit() {
    kill "$mute_unit" 2>/dev/null
    wait "$mute_unit" 2>/dev/null
}
muted() { [ -f "$mute_log.muted" ] && wc -l <"$mute_log.muted" || echo 0; }
unit_commands() { awk '$2 == "cmd" { sub(/\\r\\n$/, "", $3); print $3 }' "$mute_log"; }
# mute PREFIX: the next command that starts so goes unanswered; await_muted: until it came.
mute() {
    muted_before=$(muted)
    commands_before=$(unit_commands | wc -l)
    echo "$1" >"$control"
}
await_muted() {
    for _ in $(seq 300); do [ "$(muted)" -gt "$muted_before" ] && return 0; sleep 0.05; done
    return 1
}
# closes_within XWINDOW PID STATUS WHAT: a close from the desktop closes COM7 (neither the
# program nor the wineserver holds the device) within 500 ms; the process then ends with STATUS.
closes_within() {
    local xwin=$1 pid=$2 expected=$3 what=$4 device server started now gone=-1 closed=-1
    device=$(readlink -f "$run/pty")
    server=$(pgrep -n -x wineserver64 || pgrep -n -x wineserver)
    holds_port() {
        local p f
        for p in "$pid" $server; do
            for f in /proc/"$p"/fd/*; do [ "$(readlink "$f" 2>/dev/null)" = "$device" ] && return 0; done
        done
        return 1
    }
    holds_port || { probe_fail "$what: the panel does not hold COM7 before the close"; return; }
    started=$(date +%s%N)
    "$bin/vorl-x-probe" close "$xwin" >/dev/null || { probe_fail "$what: the close could not be sent"; return; }
    while kill -0 "$pid" 2>/dev/null; do
        now=$((($(date +%s%N) - started) / 1000000))
        [ "$gone" -lt 0 ] && ! xwininfo -id "$xwin" 2>/dev/null | grep -q IsViewable && gone=$now
        [ "$closed" -lt 0 ] && ! holds_port && closed=$now
        [ "$now" -gt 5000 ] && break
        sleep 0.01
    done
    now=$((($(date +%s%N) - started) / 1000000))
    [ "$gone" -ge 0 ] || gone=$now
    [ "$closed" -ge 0 ] || closed=$now
    if ! wait_exit "$pid" 1; then
        probe_fail "$what: the program still runs 5 s after the close"
    elif [ "$closed" -gt 500 ]; then
        probe_fail "$what: COM7 was closed $closed ms after the close (the window went after $gone ms)"
    elif [ "$exit_status" != "$expected" ]; then
        probe_fail "$what: exit status $exit_status, not $expected"
    else
        echo "OK: $what: COM7 was closed after $closed ms, the window went after $gone ms, the process ended after $now ms, exit status $exit_status"
    fi
}
splash_title='Reading the unit on COM7'
panel_title='VORL2.4+6 User Interface'
panel_regex='^VORL2\.4\+6 User Interface$'

# A program killed in the middle of an exchange: the unit's reply comes after it has gone and
# waits in the line; the next program opens the port and must not take it.
start_mute_unit --late 1500
mute 'FIRM?'
"$wine" "$shipped/vorl.exe" --port COM7 info >"$run/killed.out" 2>"$run/killed.err" &
killed=$!
pids+=($killed)
if ! await_muted; then
    probe_fail "vorl.exe info never sent FIRM?"
else
    kill "$killed"
    wait "$killed" 2>/dev/null
    for _ in $(seq 100); do grep -q 'STALE' "$mute_log" && break; sleep 0.05; done
    grep -q 'STALE' "$mute_log" || fail "the scripted unit never sent its late reply"
    "$wine" "$shipped/vorl.exe" --port COM7 info >"$run/after.out" 2>"$run/after.err" &
    after=$!
    pids+=($after)
    if ! wait_exit "$after" 60; then
        probe_fail "vorl.exe info after the killed one did not end"
    elif [ "$exit_status" != 0 ]; then
        probe_fail "vorl.exe info after the killed one ended with $exit_status: $(lines "$run/after.err")"
    elif lines "$run/after.out" | grep -q STALE || ! lines "$run/after.out" | grep -qx 'unit_firmware: 1.0'; then
        probe_fail "the reply left in the line was taken: $(lines "$run/after.out" | head -n 2 | paste -sd' ')"
    else
        echo "OK: a reply left in COM7 by a program killed in its exchange is not the next one's: unit_firmware: 1.0"
    fi
fi
stop_mute_unit

# The start-up read-out of a unit that never answers: the splash answers, and its close ends
# start-up (exit 1) without the main window.
start_mute_unit --mute-all
"$wine" "$shipped/vorl-panel-demo.exe" --port COM7=COM7 >"$run/silent.out" 2>"$run/silent.err" &
panel=$!
pids+=($panel)
if probe ping "$splash_title" 1500 100 200; then
    echo "OK: the splash during a silent read-out: $probe_said"
else
    probe_fail "the splash during a silent read-out: $probe_said"
fi
splash=$(find_window "^$splash_title" 10)
[ -n "$splash" ] || fail "no splash during a silent read-out"
closes_within "$splash" "$panel" 1 "the splash closed during the read-out"
stop_mute_unit

# A poll tick whose first query goes unanswered: the window answers, a click on STOP made
# during it runs after its last query; then, in the next such tick, a close.
start_mute_unit
"$wine" "$shipped/vorl-panel-demo.exe" --port COM7=COM7 >"$run/tick.out" 2>"$run/tick.err" &
panel=$!
pids+=($panel)
window=$(find_window "$panel_regex" 60)
[ -n "$window" ] || fail "the panel window did not appear on the scripted unit"
for _ in $(seq 200); do unit_commands | grep -qx ':PLAC' && break; sleep 0.05; done
mute 'VOLT?'
await_muted || fail "no poll tick came"
click 153 238 # STOP
if probe ping "$panel_title" 1500 100 200; then
    echo "OK: the window during a silent tick: $probe_said"
else
    probe_fail "the window during a silent tick: $probe_said"
fi
# From the muted VOLT? on: the tick's last query, PLBT?, comes before the click's :PLOF.
for _ in $(seq 200); do unit_commands | tail -n +"$((commands_before + 1))" | grep -qx ':PLOF' && break; sleep 0.05; done
order=$(unit_commands | tail -n +"$((commands_before + 1))" | grep -xE 'VOLT\?|PLBT\?|:PLOF' | head -n 3 | paste -sd' ')
if [ "$order" = 'VOLT? PLBT? :PLOF' ]; then
    echo "OK: the click made during the silent tick ran after it ($order)"
else
    probe_fail "the click made during the silent tick: the unit got '$order', not 'VOLT? PLBT? :PLOF'"
fi
mute 'VOLT?'
await_muted || fail "no poll tick came after the click"
closes_within "$window" "$panel" 0 "the window closed during a silent tick"
stop_mute_unit
[ ${#probe_failures[@]} -eq 0 ] || fail "the panel under Wine with a silent unit: ${#probe_failures[@]} checks failed (above)"

# 8. Attaching to a recording. vorl.exe record on COM7 serves the unit through its named pipe
# \\.\pipe\vorl-record-COM7; vorl.exe and the panel given COM7 meanwhile reach the unit through
# it, between its rows, and the port stays the recorder's. The unit is vorl-sim --steady, whose
# readings do not drift: the live one's TEC settles for half a minute and its body temperature
# moves a digit every few seconds, so a reading taken a moment before a row could differ from it.
# Qt draws its widgets itself and Wine's UI Automation cannot read them (asking makes the panel's
# poll stop), so what the panel shows is read from its screenshot by OCR.
attach_log=$run/attach-wire.log
attach_csv=$run/attached.csv
command -v tesseract >/dev/null || fail "tesseract is missing (apt-get install tesseract-ocr)"
# screen_text XWINDOW: the text the window shows, by OCR of its screenshot at three times its size.
screen_text() {
    import -window "$1" "$run/ocr.png" 2>/dev/null && convert "$run/ocr.png" -resize 300% -colorspace Gray "$run/ocr-big.png" &&
        tesseract "$run/ocr-big.png" - 2>/dev/null | tr '\n' ' '
}
# await_text XWINDOW REGEX SECONDS: until OCR reads REGEX in the window; the last reading in screen_said.
await_text() {
    local deadline=$((SECONDS + $3))
    while :; do
        screen_said=$(screen_text "$1")
        grep -Eq "$2" <<<"$screen_said" && return 0
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.5
    done
}
csv_rows() { lines "$attach_csv" 2>/dev/null | grep -c '^[0-9]'; }
# attached_traffic: the unit's commands after the panel's read-out (its ":PLAC"), each one
# answered before the next (whole exchanges), as whole rows (the recorder's six queries) and the
# panel's ticks (its five, in order; a row may come between two of its exchanges, never inside
# one of its own). Prints "ROWS TICKS", or what broke the order.
attached_traffic() {
    awk '
        $2 == "cmd" {
            if (open) { printf "at %s a command came before the last one'"'"'s reply\n", $1; bad = 1; exit }
            open = 1; c = $3; sub(/\\r\\n$/, "", c)
            if (placed) { n++; cmd[n] = c; at[n] = $1 }
            if (c == ":PLAC") placed = 1
            next
        }
        $2 == "reply" { open = 0 }
        END {
            if (bad) exit 1
            split("VOLT? CURR? TEMP? PLCR? PLBT? SETP?", row, " "); split("VOLT? CURR? TEMP? PLCR? PLBT?", tick, " ")
            i = 1; k = 1; rows = 0; ticks = 0
            while (i <= n) {
                whole = 1
                for (j = 1; j <= 6; j++) if (cmd[i + j - 1] != row[j]) whole = 0
                if (whole) { rows++; i += 6; continue }
                if (cmd[i] != tick[k]) {
                    printf "at %s the unit got %s, neither a whole row nor the panel'"'"'s next query (%s)\n", at[i], cmd[i], tick[k]
                    exit 1
                }
                if (k == 5) { ticks++; k = 1 } else k++
                i++
            }
            printf "%d %d\n", rows, ticks
        }' "$attach_log"
}
rm -f "$run/pty"
"$bin/vorl-sim" --steady --link "$run/pty" --log "$attach_log" >/dev/null &
sim=$!
pids+=($sim)
for _ in $(seq 100); do [ -e "$run/pty" ] && break; sleep 0.05; done
[ -e "$run/pty" ] || fail "vorl-sim --steady did not start"
# A pipe of the recorder's name that another program made first and keeps busy: the recorder
# does not serve beside it (clients could reach either) and records all the same.
"$wine" "$probe" pipe vorl-record-COM7 >"$run/squatter.out" 2>&1 &
squatter=$!
pids+=($squatter)
for _ in $(seq 200); do grep -q made "$run/squatter.out" && break; sleep 0.05; done
grep -q made "$run/squatter.out" || fail "the probe made no pipe: $(lines "$run/squatter.out")"
"$wine" "$shipped/vorl.exe" --port COM7 record --count 2 --interval 0.2 --output 'Z:'"$run/unserved.csv" \
    >"$run/unserved.out" 2>"$run/unserved.err" &
unserved=$!
pids+=($unserved)
wait_exit "$unserved" 60 || fail "vorl.exe record beside another program's pipe did not end"
said=$(lines "$run/unserved.err")
[ "$exit_status" = 0 ] && [ "$(lines "$run/unserved.csv" | grep -c '^[0-9]')" = 2 ] &&
    grep -Fxq 'vorl: COM7 is recorded but not served to other programs: \\.\pipe\vorl-record-COM7 is already served by another program' <<<"$said" ||
    fail "vorl.exe record beside another program's pipe ended with $exit_status: $said"
kill "$squatter"
wait "$squatter" 2>/dev/null
echo "OK: vorl.exe record beside another program's busy pipe of its name records 2 rows and says: $said"
# Long enough for the panel to start and poll on a loaded machine; it ends by itself, as a
# recording that is over ends (Ctrl+C cannot reach a vorl.exe that Wine started without a console).
"$wine" "$shipped/vorl.exe" --port COM7 record --interval 1 --duration 75 --output 'Z:'"$attach_csv" \
    >"$run/attach-record.out" 2>"$run/attach-record.err" &
recorder=$!
pids+=($recorder)
for _ in $(seq 600); do [ "$(csv_rows)" -ge 2 ] && break; sleep 0.1; done
[ "$(csv_rows)" -ge 2 ] || fail "vorl.exe record on COM7 wrote no rows: $(lines "$run/attach-record.err" | head -n 3)"
# Windows lets one program at a time open a COM port; Wine lets a second one open it beside the
# first. So that the others reach the unit only through the recorder, as on Windows, COM7's link
# is taken away while it records (the port it opened stays open) and put back after.
mv "$dosdevices/com7" "$run/com7.link" || fail "cannot take COM7's link away"

# vorl.exe read meanwhile gives the readings of the row of the second it ended in.
"$wine" "$shipped/vorl.exe" --port COM7 read >"$run/attach-read.out" 2>"$run/attach-read.err" &
reader=$!
pids+=($reader)
wait_exit "$reader" 60 || fail "vorl.exe read on the recorded COM7 did not end"
second=$(date +%Y-%m-%dT%H:%M:%S)
[ "$exit_status" = 0 ] || fail "vorl.exe read on the recorded COM7 ended with $exit_status: $(lines "$run/attach-read.err")"
for _ in $(seq 100); do lines "$attach_csv" | grep -q "^$second" && break; sleep 0.05; done
row=$(lines "$attach_csv" | grep -m1 "^$second") || fail "the recording has no row of $second"
columns=$(lines "$attach_csv" | grep -m1 '^time,')
from_row=$(paste -d' ' <(tr ',' '\n' <<<"$columns" | tail -n +3) <(tr ',' '\n' <<<"$row" | tail -n +3) | sed 's/ /: /')
[ "$(lines "$run/attach-read.out")" = "$from_row" ] ||
    fail "vorl.exe read attached printed '$(lines "$run/attach-read.out" | paste -sd' ')', the row of $second holds '$(paste -sd' ' <<<"$from_row")'"
echo "OK: vorl.exe read on COM7 while vorl.exe record holds it gives the readings of the row of $second: $(paste -sd' ' <<<"$from_row")"

# A second recorder is told who records the port, through the pipe.
"$wine" "$shipped/vorl.exe" --port COM7 record --count 1 --output 'Z:'"$run/second.csv" \
    >"$run/second-record.out" 2>"$run/second-record.err" &
second_recorder=$!
pids+=($second_recorder)
wait_exit "$second_recorder" 60 || fail "a second vorl.exe record on COM7 did not end"
refusal=$(lines "$run/second-record.err")
[ "$exit_status" = 1 ] && grep -Eq '^vorl: Cannot record COM7: it is recorded by vorl, process [0-9]+ into .*attached\.csv; attach to it instead' <<<"$refusal" ||
    fail "a second vorl.exe record on COM7 ended with $exit_status: $refusal"
echo "OK: a second vorl.exe record on COM7 is refused (exit 1): $refusal"

# vorl.exe laser off attached: the recording notes the write.
"$wine" "$shipped/vorl.exe" --port COM7 laser off >"$run/attach-laser.out" 2>"$run/attach-laser.err" &
writer=$!
pids+=($writer)
wait_exit "$writer" 60 || fail "vorl.exe laser off on the recorded COM7 did not end"
[ "$exit_status" = 0 ] || fail "vorl.exe laser off on the recorded COM7 ended with $exit_status: $(lines "$run/attach-laser.err")"
write_line='^# write: [0-9T:.+-]+; sent: :PLOF; reply: <ERR 2>; by: vorl \(process [0-9]+\)$'
for _ in $(seq 100); do lines "$attach_csv" | grep -Eq "$write_line" && break; sleep 0.05; done
noted=$(lines "$attach_csv" | grep -E "$write_line") || fail "the recording notes no write of vorl.exe laser off: $(lines "$attach_csv" | grep '^#' | tail -n 2)"
echo "OK: vorl.exe laser off attached is noted in the recording: $noted"

# The panel on the recorded port attaches: its port label says so, it polls through the
# recorder, and the recording's end is its "recording ended".
"$wine" "$shipped/vorl-panel-demo.exe" --port COM7=COM7 >"$run/attach-panel.out" 2>"$run/attach-panel.err" &
panel=$!
pids+=($panel)
window=$(find_window "$panel_regex" 60)
[ -n "$window" ] || fail "the panel on the recorded COM7 did not appear"
for _ in $(seq 400); do
    traffic=$(attached_traffic) || fail "the panel's exchanges through the recorder: $traffic"
    [ "${traffic#* }" -ge 3 ] && break
    sleep 0.05
done
[ "${traffic#* }" -ge 3 ] || fail "the panel on the recorded COM7 made ${traffic#* } poll ticks (rows and ticks: $traffic)"
await_text "$window" 'Device found at COM.? \(recorde' 10 ||
    fail "the panel's port label does not say that COM7 is recorded; OCR read: $screen_said"
echo "OK: the panel on the recorded COM7 shows \"$(grep -Eo 'COM.? \(recorde[a-z]*' <<<"$screen_said")\" and polls through the recorder"
wait_exit "$recorder" 120 || fail "vorl.exe record did not end after its --duration"
[ "$exit_status" = 0 ] || fail "vorl.exe record ended with $exit_status: $(lines "$run/attach-record.err")"
lines "$attach_csv" | tail -n 1 | grep -q '^# ended: ' || fail "the recording does not end with \"# ended:\""
mv "$run/com7.link" "$dosdevices/com7" || fail "cannot put COM7's link back"
await_text "$window" 'recording on COM.? ended' 10 ||
    fail "the panel does not say that the recording ended; OCR read: $screen_said"
traffic=$(attached_traffic) || fail "the panel's exchanges through the recorder: $traffic"
echo "OK: the recording's end shows in the panel as \"$(grep -Eo 'Connection to COM.? lost \(the recording on COM.? ended\)' <<<"$screen_said" || grep -Eo 'recording on COM.? ended' <<<"$screen_said")\"; the unit got ${traffic% *} whole rows and ${traffic#* } ticks of the panel, each exchange whole"
# The port is free again: vorl.exe opens it itself.
"$wine" "$shipped/vorl.exe" --port COM7 read >"$run/freed.out" 2>"$run/freed.err" &
reader=$!
pids+=($reader)
wait_exit "$reader" 60 || fail "vorl.exe read after the recording did not end"
[ "$exit_status" = 0 ] || fail "COM7 is not free after the recording: vorl.exe read ended with $exit_status: $(lines "$run/freed.err")"
end_program "$panel" "$window"
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
echo "OK: after the recording COM7 is free: vorl.exe read opens it"
