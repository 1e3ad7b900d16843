#!/usr/bin/env bash
# Cancelling the port dialog at start-up ends the panel quietly, on a real X server: exit
# status 1, the one diagnostic line and one line that says so on standard error, no error
# box (a box would keep the process open), and nothing sent to either unit.
#   run_quiet_cancel.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/x_session.sh"
bin=${1:?usage: run_quiet_cancel.sh BIN_DIR}
x_session_start "standard error" panel.err

for unit in a b; do
    "$bin/vorl-sim" --link "$work/$unit" --log "$work/$unit.log" >/dev/null &
    pids+=($!)
done
for _ in $(seq 100); do [ -e "$work/a" ] && [ -e "$work/b" ] && break; sleep 0.05; done

# Qt's own warnings off, as in a Windows GUI program where they go to the debugger.
QT_LOGGING_RULES=default.warning=false "$bin/vorl-panel-demo" --port "COM3=$work/a" --port "COM4=$work/b" \
    2>"$work/panel.err" &
panel=$!
pids+=($panel)

dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^Dialog$' | head -n1)
[ -n "$dialog" ] || fail "the port dialog did not appear"
xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
xdotool key --window "$dialog" Escape

for _ in $(seq 200); do kill -0 "$panel" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$panel" 2>/dev/null; then
    box=$(xdotool search --onlyvisible --name '^VORL 2.4 & 2.6$' 2>/dev/null | head -n1)
    fail "the panel is still running ${box:+with a box on screen }10 s after the cancel"
fi
wait "$panel"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
expected=$'Multiple devices found - enter COM port\nNo port chosen: the port dialog was cancelled'
[ "$(cat "$work/panel.err")" = "$expected" ] || fail "standard error is not the two expected lines"
for unit in a b; do
    [ ! -s "$work/$unit.log" ] || fail "unit $unit received: $(cat "$work/$unit.log")"
done
echo "OK: cancelled, exit status 1, standard error: $(tail -n1 "$work/panel.err")"
