#!/usr/bin/env bash
# End-to-end: the built vorl-panel-demo against vorl-sim on a real X server (Xvfb), driven
# with xdotool as a person would: START, STOP, a set point typed and saved. The wire log must
# hold exactly the commands those actions send, in order, between poll ticks a second apart.
#   run_e2e.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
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

window=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
[ -n "$window" ] || fail "the panel window did not appear: $(cat "$work/panel.err")"

WIRE_LOG=$work/wire.log
run_session
kill "$panel"

check_session "$work/wire.log" "$work" || fail "wire log check"
