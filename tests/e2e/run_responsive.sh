#!/usr/bin/env bash
# The panel keeps answering its desktop while a silent unit holds an exchange, at each stage:
# the start-up read-out, a poll tick, "Save Settings" of the laser, the set point's, and a
# port change (the same device chosen again, by its path). At each, on a real X server:
# every _NET_WM_PING is answered within 200 ms, a click on STOP made during the exchange
# runs after the operation, and a close ends the program within 0.5 s with its lock file
# gone (exit 0; exit 1 for the splash closed during start-up; not for the port change).
#   run_responsive.sh BIN_DIR TOOL_DIR     exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: Qt names its windows to X in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/x_session.sh"
bin=${1:?usage: run_responsive.sh BIN_DIR TOOL_DIR}
tools=${2:?usage: run_responsive.sh BIN_DIR TOOL_DIR}
x_session_start "the panel's standard error" panel.err
log=$work/wire.log
control=$work/mute
title='^VORL2.4\+6 User Interface$'

start_unit() {
    rm -f "$work/pty"
    "$tools/vorl-mute-unit" --link "$work/pty" --control "$control" --log "$log" "$@" &
    unit=$!
    pids+=($unit)
    for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.05; done
    [ -e "$work/pty" ] || fail "the scripted unit did not start"
}

stop_unit() { kill "$unit" 2>/dev/null; wait "$unit" 2>/dev/null; }

lock_file() {
    local device name
    device=$(readlink -f "$work/pty")
    name=LCK..$(echo "${device#/dev/}" | tr / _)
    if [ -d /run/lock ]; then echo "/run/lock/$name"; else echo "/var/lock/$name"; fi
}

start_panel() {
    "$bin/vorl-panel-demo" --port "COM7=$work/pty" 2>"$work/panel.err" &
    panel=$!
    pids+=($panel)
}

muted() { [ -f "$log.muted" ] && wc -l <"$log.muted" || echo 0; }

# mute PREFIX: the next command that starts so goes unanswered.
mute() {
    before=$(muted)
    offset=$(commands | wc -l)
    echo "$1" >"$control"
}

# Until the muted command has come; its exchange then waits 2 s for a reply.
await_muted() {
    for _ in $(seq 300); do [ "$(muted)" -gt "$before" ] && return 0; sleep 0.05; done
    fail "the command to leave unanswered ($(cat "$control" 2>/dev/null)) never came"
}

ping_window() {
    local result
    result=$("$tools/vorl-x-probe" ping "$1" 1200 100 200) || fail "$2: the window did not answer: $result"
    echo "OK: $2: $result"
}

commands() {
    awk '$2 == "cmd" { sub(/\\r\\n$/, "", $0); $1 = ""; $2 = ""; sub(/^  /, ""); print }' "$log"
}

# From the muted command (the first after offset) on: the operation's LAST, and the click's
# ":PLOF"; exits 0 when the click came after LAST (want=after) or before it (want=inside).
order='
    NR > offset && !start && index($0, m) == 1 { start = NR; next }
    start && $0 == last && !end { end = NR }
    start && $0 == ":PLOF" && !click { click = NR }
    END { exit want == "after" ? !(click && end && click > end) : !(click && (!end || click < end)) }'

# click_ran_after STAGE MUTED LAST: the operation's commands from the muted one to LAST
# come first; the click's ":PLOF" follows LAST, never inside the operation.
click_ran_after() {
    local stage=$1 muted_command=$2 last=$3
    for _ in $(seq 200); do
        commands | awk -v m="$muted_command" -v last="$last" -v offset="$offset" -v want=after "$order" && { echo "OK: $stage: the click ran after the operation"; return 0; }
        # A click inside the operation shows as a ":PLOF" before its last command.
        commands | awk -v m="$muted_command" -v last="$last" -v offset="$offset" -v want=inside "$order" && {
            commands | tail -n 20 >"$work/evidence"
            evidence_file=evidence
            fail "$stage: the click ran inside the operation"
        }
        sleep 0.05
    done
    commands | tail -n 20 >"$work/evidence"
    evidence_file=evidence
    fail "$stage: the click never ran"
}

# ends_within PID MS STATUS WHAT: within MS ms of now the exchange has ended and the port is
# closed (its lock file gone), and the process then ends with STATUS. The port's close is what
# the operator waits for; the process's own teardown after it (much longer under the
# sanitizers' exit checks) is given up to 3 s.
ends_within() {
    local pid=$1 limit=$2 expected=$3 what=$4 started now status closed=-1
    started=$(date +%s%N)
    while kill -0 "$pid" 2>/dev/null; do
        now=$(date +%s%N)
        if [ "$closed" -lt 0 ] && [ ! -e "$lock" ]; then closed=$(((now - started) / 1000000)); fi
        [ $(((now - started) / 1000000)) -gt 3000 ] && fail "$what: still running after 3 s"
        sleep 0.01
    done
    now=$(date +%s%N)
    wait "$pid"
    status=$?
    local took=$(((now - started) / 1000000))
    [ "$closed" -ge 0 ] || closed=$took
    [ "$closed" -le "$limit" ] || fail "$what: the port was closed $closed ms after the close (the process ended after $took ms)"
    [ "$status" -eq "$expected" ] || fail "$what: exit status $status, not $expected"
    [ -e "$lock" ] && fail "$what: the lock file $lock is left"
    echo "OK: $what: port closed in $closed ms, ended in $took ms, exit status $status, no lock file"
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Start-up against a unit that never answers: the splash answers, and closing it ends the
# panel quietly (exit 1).
start_unit --mute-all
lock=$(lock_file)
start_panel
splash=$(find_visible '^Reading the unit on COM7…$')
[ -n "$splash" ] || fail "no splash during a silent read-out"
ping_window "$splash" "start-up read-out"
[ -e "$lock" ] || fail "no lock file $lock while the panel holds the port"
"$tools/vorl-x-probe" close "$splash"
ends_within "$panel" 500 1 "the splash closed during the read-out"
grep -q 'Start-up cancelled' "$work/panel.err" || fail "no line says start-up was cancelled"
xdotool search --name "$title" >/dev/null 2>&1 && fail "the window came up after the splash was closed"
stop_unit

start_unit
lock=$(lock_file)

# trigger STAGE: starts the operation whose first command is muted.
trigger() {
    case $1 in
    tick) ;;
    laser) click 300 189 ;; # the laser's "Save Settings"
    setpoint)
        click 538 158 # "New Set Point"
        xdotool type --delay 20 '30'
        click 500 189 # the group's "Save Settings"
        ;;
    port)
        click 110 201 # "Change COM Port"
        dialog=$(find_visible '^Dialog$')
        [ -n "$dialog" ] || { xwininfo -root -children > "$work/evidence"; commands | tail -n 30 >> "$work/evidence"; evidence_file=evidence; fail "no port dialog"; }
        xdotool windowfocus --sync "$dialog" 2>/dev/null
        # The same device, named by its path this time.
        xdotool type --window "$dialog" --delay 10 "$work/pty"
        xdotool key --window "$dialog" Return
        ;;
    esac
}

# Each stage twice, on a panel started afresh: once clicked during the exchange, once closed.
for stage in "tick VOLT? PLBT?" "laser :PLOF :PLON" "setpoint :SETT SETP?" "port FIRM? PLST?"; do
    set -- $stage
    name=$1 first=$2 last=$3
    for round in click close; do
        # Without a window manager, a second port dialog in one X session takes no typed keys
        # (so before this test too); a close during a read-out is the start-up's case above.
        [ "$name" = port ] && [ "$round" = close ] && continue
        start_panel
        window=$(find_visible "$title")
        [ -n "$window" ] || fail "the window did not appear"
        for _ in $(seq 100); do commands | grep -qx ':PLAC' && break; sleep 0.05; done
        mute "$first"
        trigger "$name"
        await_muted
        if [ "$round" = close ]; then
            [ -e "$lock" ] || fail "$name: no lock file $lock while the panel holds the port"
            "$tools/vorl-x-probe" close "$window"
            ends_within "$panel" 500 0 "$name: the window closed during the exchange"
            continue
        fi
        click 153 238 # STOP, while the unit keeps the exchange waiting
        ping_window "$window" "$name"
        click_ran_after "$name" "$first" "$last"
        if [ "$name" = port ]; then
            xdotool search --onlyvisible --name '^Change COM Port$' >/dev/null 2>&1 &&
                fail "the same device chosen again was refused"
            echo "OK: the same device chosen again was opened afresh and read out"
        fi
        kill "$panel"
        wait "$panel" 2>/dev/null
    done
done
echo "OK: the panel answered at every stage"
