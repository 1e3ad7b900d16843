#!/usr/bin/env bash
# The packed Windows programs under Wine (Debian's wine64) on Xvfb, against the Linux build's
# vorl-sim on a pseudo-terminal mapped to the Wine port COM7:
#   0. vorl-panel-demo.exe with no --port: it needs one (exit status 2);
#   1. vorl-panel.exe with no unit: "No VORL found" on standard error, the box dismissed by a
#      key, exit status 1 (the zip as shipped);
#   2. vorl-panel-demo.exe --port COM7=COM7 with the kit's wine-test/Qt5SerialPort.dll copied
#      over the shipped one in a copy of the folder (stock Qt Serial Port never reads under
#      Wine): read-out, ":PLAC", ticks a second apart, START, STOP and a set point saved, each
#      with its exact commands on the wire; a screenshot at 100 %;
#   3. the same at 150 % (QT_SCALE_FACTOR=1.5): the window's size, a screenshot;
#   4. two candidate ports: "Multiple devices found - enter COM port" on standard error, the
#      port dialog, "7" and Enter open COM7 and read the unit out.
# The Wine prefix is WORK_DIR/prefix, made once (wineboot takes a while) and kept. None of its
# COM ports may lead to a real serial port: the link to every port but COM7 is replaced by a
# folder, so that Wine's detection of /dev/ttyS* and /dev/ttyUSB* cannot place one, and that
# is checked before any program runs.
#   run_wine.sh ZIP KIT_DIR LINUX_BIN_DIR WORK_DIR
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
[ -x "$bin/vorl-sim" ] || fail "no Linux vorl-sim in $bin (./build.sh build makes it)"
[ -f "$kit/wine-test/Qt5SerialPort.dll" ] || fail "the kit has no wine-test/Qt5SerialPort.dll"
rm -rf "$run" && mkdir -p "$run"
start_xvfb "$run" || skip "$XVFB_ERROR"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making the Wine prefix $WINEPREFIX (once)"
    rm -rf "$WINEPREFIX"
    started=$SECONDS
    "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || skip "wineboot failed: $(tail -n 3 "$work/wineboot.log")"
    "$wineserver" -w
    echo "  wineboot took $((SECONDS - started)) s"
fi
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
# The test DLL, in a copy of the folder only.
cp -r "$shipped" "$run/wine-copy"
cp "$kit/wine-test/Qt5SerialPort.dll" "$run/wine-copy/Qt5SerialPort.dll"

# find_window TITLE_REGEX SECONDS: the first visible X window so named, waited for.
find_window() { timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1; }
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

# 0. The demo on Windows has no unit of its own: without --port it says so and exits 2.
"$wine" "$shipped/vorl-panel-demo.exe" >"$run/demo-bare.out" 2>"$run/demo-bare.err" &
demo=$!
pids+=($demo)
wait_exit "$demo" 60 || fail "vorl-panel-demo.exe with no --port did not end"
[ "$exit_status" = 2 ] || fail "vorl-panel-demo.exe with no --port ended with $exit_status, not 2"
lines "$run/demo-bare.err" | grep -q 'needs a port to talk to: --port NAME=DEVICE' ||
    fail "vorl-panel-demo.exe with no --port does not say that it needs one"
echo "OK: vorl-panel-demo.exe with no --port says it needs one and exits 2"

# 1. No unit: the shipped folder as it is.
"$wine" "$shipped/vorl-panel.exe" >"$run/no-unit.out" 2>"$run/no-unit.err" &
panel=$!
pids+=($panel)
box=$(find_window '^VORL 2\.4 & 2\.6$' 60)
[ -n "$box" ] || fail "vorl-panel.exe showed no box"
lines "$run/no-unit.err" | grep -qx 'No VORL found' || fail "\"No VORL found\" is not on standard error while the box is up"
xdotool windowfocus --sync "$box" key Return
wait_exit "$panel" 20 || fail "vorl-panel.exe did not end after Enter on its box"
[ "$exit_status" = 1 ] || fail "vorl-panel.exe ended with $exit_status, not 1"
echo "OK: with no unit, vorl-panel.exe writes \"No VORL found\" to standard error, its box goes on Enter, exit status 1"

# 2. The unit, through the demo on COM7, at 100 %.
"$bin/vorl-sim" --link "$run/pty" --log "$run/wire.log" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$run/pty" ] && break; sleep 0.05; done
[ -e "$run/pty" ] || fail "vorl-sim did not start"
"$wine" "$run/wine-copy/vorl-panel-demo.exe" --port COM7=COM7 >"$run/demo.out" 2>"$run/demo.err" &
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

# 3. 150 %: the window and its texts scale; a screenshot once the readings are in.
before=$(ticks)
# Wine keeps the host's QT_* variables from Windows programs; WINEQT_* reach them as QT_*.
WINEQT_SCALE_FACTOR=1.5 "$wine" "$run/wine-copy/vorl-panel-demo.exe" --port COM7=COM7 >"$run/demo-150.out" 2>"$run/demo-150.err" &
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
echo "OK: at 150 % the window is $size"

# 4. Two candidates: the diagnostic, then the port dialog takes "7".
before=$(grep -c ' cmd :PLAC' "$run/wire.log")
"$wine" "$run/wine-copy/vorl-panel-demo.exe" --port COM7=COM7 --port COM8=COM8 >"$run/multi.out" 2>"$run/multi.err" &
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
"$wine" "$run/wine-copy/vorl.exe" --port COM7 read >"$run/vorl-read.out" 2>"$run/vorl-read.err" &
vorl=$!
pids+=($vorl)
wait_exit "$vorl" 60 || fail "vorl.exe read did not end"
[ "$exit_status" = 0 ] || fail "vorl.exe read ended with $exit_status: $(lines "$run/vorl-read.err")"
for name in tec_voltage tec_current tec_temperature ld_current body_temperature set_point; do
    lines "$run/vorl-read.out" | grep -Eq "^$name: [0-9.]+$" || fail "vorl.exe read printed no $name: $(lines "$run/vorl-read.out")"
done
"$wine" "$run/wine-copy/vorl.exe" --port COM7 record --count 3 --interval 0.2 --output 'Z:'"$run/run.csv" \
    >"$run/vorl-record.out" 2>"$run/vorl-record.err" &
vorl=$!
pids+=($vorl)
wait_exit "$vorl" 60 || fail "vorl.exe record did not end"
[ "$exit_status" = 0 ] || fail "vorl.exe record ended with $exit_status: $(lines "$run/vorl-record.err")"
rows=$(lines "$run/run.csv" | grep -c '^[0-9]')
[ "$rows" = 3 ] || fail "vorl.exe record --count 3 wrote $rows rows"
echo "OK: vorl.exe reads COM7 and records 3 rows"
"$wine" "$run/wine-copy/vorl-trend.exe" --png 'Z:'"$run/trend.png" 'Z:'"$run/run.csv" \
    >"$run/trend.out" 2>"$run/trend.err" &
trend=$!
pids+=($trend)
wait_exit "$trend" 60 || fail "vorl-trend.exe --png did not end"
[ "$exit_status" = 0 ] || fail "vorl-trend.exe --png ended with $exit_status: $(lines "$run/trend.err")"
identify "$run/trend.png" >/dev/null 2>&1 || fail "vorl-trend.exe wrote no picture"
echo "OK: vorl-trend.exe draws the recording into a PNG"
