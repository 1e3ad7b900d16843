#!/usr/bin/env bash
# End-to-end: the built vorl-panel-demo against vorl-sim on a real X server (Xvfb), driven
# with xdotool as a person would: START, STOP, a set point typed and saved. The wire log must
# hold exactly the commands those actions send, in order, between poll ticks a second apart.
#   run_e2e.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
bin=${1:?usage: run_e2e.sh BIN_DIR}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- wire log"; cat "$work/wire.log" 2>/dev/null; exit 1; }

command -v xdotool >/dev/null || fail "xdotool is not installed"
start_xvfb "$work" || { echo "SKIP: $XVFB_ERROR"; exit 77; }

"$bin/vorl-sim" --link "$work/pty" --log "$work/wire.log" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.05; done

"$bin/vorl-panel-demo" --port "COM7=$work/pty" 2>"$work/panel.err" &
panel=$!
pids+=($panel)

window=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
[ -n "$window" ] || fail "the panel window did not appear: $(cat "$work/panel.err")"

# Waits until the wire log holds the command given, counted from the end of the start-up.
wait_for() {
    for _ in $(seq 100); do grep -qF " cmd $1\\r\\n" "$work/wire.log" && return 0; sleep 0.05; done
    fail "the unit never received $1"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
ticks() { grep -c ' cmd VOLT?' "$work/wire.log"; }
# Waits until N more poll ticks have reached the unit.
wait_ticks() {
    local target=$(($(ticks) + $1))
    for _ in $(seq 100); do [ "$(ticks)" -ge "$target" ] && return 0; sleep 0.05; done
    fail "no poll ticks"
}

wait_for ':PLAC'
wait_ticks 2
click 66 238                   # START (29,220 75x37 on the central widget)
wait_for ':PLON'
click 153 238                  # STOP (116,220)
wait_for ':PLOF'
click 538 158                  # "New Set Point" field (402,12 + 102,136)
xdotool type --delay 40 '30'
click 500 189                  # the group's "Save Settings" (402,12 + 50,162)
wait_for ':SETT 30'
wait_ticks 2                   # ticks after the save, a second apart
kill "$panel"

# Commands, one per line as "time command"; ticks are checked and taken out, what remains
# must be exactly the read-out, the start-up command and the person's actions.
awk '$2 == "cmd" { sub(/\\r\\n$/, "", $0); t = $1; $1 = ""; $2 = ""; sub(/^  /, ""); print t " " $0 }' \
    "$work/wire.log" >"$work/commands"

awk '
    function abs(x) { return x < 0 ? -x : x }
    BEGIN { n = split("VOLT? CURR? TEMP? PLCR? PLBT?", tick, " ") }
    {
        time[NR] = $1; cmd[NR] = substr($0, index($0, " ") + 1)
    }
    END {
        expected = "FIRM? PLID? PLMD? PLFM? PLOH? PLTO? PLCR? PLBT? VOLT? CURR? TEMP? SETP? PLST? :PLAC :PLON :PLOF :SETT|30 SETP?"
        i = 1; others = ""; ticks = 0; last_tick = -1; last_op = -1; restarted = -1
        while (i <= NR) {
            if (i > 14 && cmd[i] == tick[1]) {
                for (k = 1; k <= n; k++)
                    if (cmd[i + k - 1] != tick[k]) { print "FAIL: broken tick at " time[i] ": " cmd[i + k - 1]; exit 1 }
                if (last_tick >= 0) {
                    gap = time[i] - last_tick
                    # A save restarts the timer: the next tick comes a full second after it.
                    ref = (restarted > last_tick) ? time[i] - restarted : gap
                    # Wide enough for a loaded machine, narrow enough to catch a tick missed
                    # or doubled, or an interval not restarted after a save.
                    if (abs(ref - 1.0) > 0.4) { printf "FAIL: tick at %.3f is %.3f s after the last\n", time[i], ref; exit 1 }
                }
                last_tick = time[i]; ticks++; i += n; continue
            }
            c = cmd[i]; gsub(/ /, "|", c)
            others = others (others == "" ? "" : " ") c
            if (cmd[i] == "SETP?" && i > 14) restarted = time[i]
            i++
        }
        if (others != expected) { print "FAIL: commands were\n  " others "\nexpected\n  " expected; exit 1 }
        if (ticks < 4) { print "FAIL: only " ticks " poll ticks"; exit 1 }
        printf "OK: %d poll ticks about a second apart; actions sent exactly: %s\n", ticks, others
    }' "$work/commands" || fail "wire log check"
