#!/usr/bin/env bash
# End-to-end: the built vorl-panel-demo against vorl-sim on a real X server (Xvfb), driven
# with xdotool as a person would: START, STOP, a set point typed and saved. The wire log must
# hold exactly the commands those actions send, in order, between poll ticks a second apart.
#   run_e2e.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/x_session.sh"
. "$(dirname "$0")/../support/wire_session.sh"
bin=${1:?usage: run_e2e.sh BIN_DIR}
x_session_start "wire log" wire.log

"$bin/vorl-sim" --link "$work/pty" --log "$work/wire.log" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.05; done

"$bin/vorl-panel-demo" --port "COM7=$work/pty" 2>"$work/panel.err" &
panel=$!
pids+=($panel)

window=$(find_visible '^VORL2.4\+6 User Interface$')
[ -n "$window" ] || fail "the panel window did not appear: $(cat "$work/panel.err")"

WIRE_LOG=$work/wire.log
run_session
kill "$panel"

check_session "$work/wire.log" "$work" || fail "wire log check"
wait "$panel" 2>/dev/null

# The display goes away under a running panel (a logout): Qt ends the program at once, and the
# port must still be closed on the way out, its lock file gone.
"$bin/vorl-panel-demo" --port "COM7=$work/pty" 2>"$work/panel.err" &
panel=$!
pids+=($panel)
window=$(find_visible '^VORL2.4\+6 User Interface$')
[ -n "$window" ] || fail "the panel window did not appear again: $(cat "$work/panel.err")"
# Named after the pseudo-terminal the link leads to: "LCK..pts_3".
device=$(readlink -f "$work/pty")
lock=/run/lock/LCK..$(echo "${device#/dev/}" | tr / _)
[ -d /run/lock ] || lock=/var/lock/LCK..$(echo "${device#/dev/}" | tr / _)
[ -e "$lock" ] || fail "no lock file $lock while the panel holds the port"
kill "${pids[0]}" # the X server
for _ in $(seq 200); do kill -0 "$panel" 2>/dev/null || break; sleep 0.05; done
kill -0 "$panel" 2>/dev/null && fail "the panel outlived its display"
[ -e "$lock" ] && fail "the panel ended with its display but left the lock file $lock"
echo "OK: the panel ended with its display and left no lock file"
