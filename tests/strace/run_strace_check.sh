#!/usr/bin/env bash
# The low-latency request seen from outside: vorl-panel-demo on a simulated unit's
# pseudo-terminal, under strace. A pseudo-terminal has no serial settings, so the panel's own
# TIOCGSERIAL on the port is answered ENOTTY; then nothing may be written back, and the
# read-out and ":PLAC" must go on as always. Given its port, the demo must not look at the
# machine's serial ports at all; nor may vorl given a port's path.
#   run_strace_check.sh BIN_DIR       exits 77 (skipped) only when this machine forbids tracing
set -uo pipefail
export LC_ALL=C.UTF-8 # whatever the caller's locale: the tools' output and the programs' texts alike
bin=$(readlink -f "${1:?usage: run_strace_check.sh BIN_DIR}") # as the stacks name it
work=$(mktemp -d)
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

command -v strace >/dev/null || fail "strace is not installed (./build.sh installs it)"
if ! strace -o /dev/null true 2>"$work/probe.err"; then
    echo "SKIP: tracing is not permitted here: $(head -n 1 "$work/probe.err")"
    exit 77
fi

"$bin/vorl-sim" --link "$work/pty" --log "$work/wire.log" >/dev/null &
sim=$!
for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.05; done
[ -e "$work/pty" ] || fail "vorl-sim did not start"
device=$(readlink -f "$work/pty")

# Runs the demo on the unit under strace with the options given, into the file given.
trace() {
    local out=$1
    shift
    # LeakSanitizer cannot stop the threads of a traced process; the other tests look for leaks.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" QT_QPA_PLATFORM=offscreen \
        strace -f -y -o "$out" "$@" "$bin/vorl-panel-demo" --port "COM7=$work/pty" --quit-when-shown \
        2>"$work/panel.err"
    local status=$?
    [ "$status" -eq 0 ] || fail "the demo exited with $status: $(cat "$work/panel.err")"
}

# First the calls with their stacks (-k), which tell the panel's own call from Qt's: Qt reads
# the same settings while it opens the port. -y names the file behind each descriptor.
trace "$work/stacks" -k -e trace=ioctl
# One line a call, with the first frame of its stack outside the C library and the sanitizer
# runtime: the code that made the call.
awk '
    function emit() { if (call != "") print call " @ " caller; call = ""; caller = "" }
    /^[0-9]+ +/ { emit(); call = $0; next }
    /^ > / && caller == "" && $0 !~ /libc\.so|libasan|libubsan/ { caller = $2 }
    END { emit() }' "$work/stacks" >"$work/calls"
on_port=$(grep -F "<$device>" "$work/calls")
own_get=$(grep -F "TIOCGSERIAL" <<<"$on_port" | grep -F "@ $bin/vorl-panel-demo(")
[ "$(grep -c . <<<"$own_get")" -eq 1 ] || fail "expected one TIOCGSERIAL on $device from the panel's code, got:
${own_get:-nothing}
--- every ioctl on the port
$on_port"
grep -q "= -1 ENOTTY" <<<"$own_get" || fail "a pseudo-terminal should answer ENOTTY: $own_get"
if grep -F "TIOCSSERIAL" <<<"$on_port"; then
    fail "serial settings written back although reading them failed"
fi

# Then, without stacks, every file the demo touches and what it writes to the port.
trace "$work/files" -e trace=ioctl,write,%file
after=$(awk -v dev="<$device>" '
    index($0, dev) && /TIOCGSERIAL/ { asked = 1 }
    asked && index($0, dev) && / write\(/ { print; exit }' "$work/files")
grep -qF "<$device>, \"FIRM?\\r\\n\"" <<<"$after" \
    || fail "after the ENOTTY the first write to the port is not the read-out's FIRM?: ${after:-none}"
system=$(grep -E '/dev/tty(S|USB|ACM)|/sys/class/tty|/sys/bus/usb-serial' "$work/files")
[ -z "$system" ] || fail "the demo touched the machine's serial ports:
$system"

# Each run talked to the unit as always: the whole read-out, then ":PLAC", all answered.
startup="FIRM? PLID? PLMD? PLFM? PLOH? PLTO? PLCR? PLBT? VOLT? CURR? TEMP? SETP? PLST? :PLAC "
commands=$(awk '$2 == "cmd" { sub(/\\r\\n$/, "", $3); printf "%s ", $3 }' "$work/wire.log")
[ "$commands" = "$startup$startup" ] || fail "the unit received: $commands
expected twice: $startup"
[ "$(grep -c ' reply ' "$work/wire.log")" -eq 28 ] || fail "the unit did not answer every command"

# vorl, given the unit's path, lists no port of the machine either.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -o "$work/vorl" -e trace=%file "$bin/vorl" --port "$work/pty" info >/dev/null 2>"$work/vorl.err" \
    || fail "vorl info on the unit failed: $(cat "$work/vorl.err")"
system=$(grep -E '/dev/tty(S|USB|ACM)|/sys/class/tty|/sys/bus/usb-serial' "$work/vorl")
[ -z "$system" ] || fail "vorl --port PATH touched the machine's serial ports:
$system"

echo "OK: the panel asked for low latency on $device:"
echo "  ${own_get#* }"
echo "  then ${after#* }"
echo "  read-out and :PLAC answered; nothing written back; no system serial port touched, by it or by vorl"
