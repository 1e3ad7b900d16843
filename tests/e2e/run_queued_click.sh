#!/usr/bin/env bash
# A click queued behind a slow poll tick runs as soon as that tick ends. The built
# vorl-panel-demo polls a vorl-sim that answers each command 300 ms late, so a tick of five
# queries takes 1.5 s and overruns its 1 s interval. STOP is clicked with xdotool on Xvfb while a
# tick runs: the X server queues the click, as it would an operator's, and the panel reads it
# only once the tick returns. The wire log must show ":PLOF" right after that tick's last
# query, with no query of another tick in between. (Qt 5.15's X11 event loops on Linux already
# take such input before an overdue timer; the panel restarts the interval after an overrun so
# that no event loop may run the next tick first.)
#   run_queued_click.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/x_session.sh"
bin=${1:?usage: run_queued_click.sh BIN_DIR}
x_session_start "wire log" wire.log

"$bin/vorl-sim" --link "$work/pty" --log "$work/wire.log" --delay 300 >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.05; done

"$bin/vorl-panel-demo" --port "COM7=$work/pty" 2>"$work/panel.err" &
panel=$!
pids+=($panel)

# The read-out takes about 4 s at 300 ms a reply.
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
[ -n "$window" ] || fail "the panel window did not appear: $(cat "$work/panel.err")"

commands() { grep -c ' cmd ' "$work/wire.log"; }
ticks() { grep -c ' cmd VOLT?' "$work/wire.log"; }
# Waits until the wire log holds N commands; each takes 300 ms, so allow 0.5 s a command.
wait_commands() {
    for _ in $(seq $((10 * $1 + 200))); do [ "$(commands)" -ge "$1" ] && return 0; sleep 0.05; done
    fail "the unit received only $(commands) commands, not $1"
}

# Two ticks after the read-out's own "VOLT?", then a click just after a tick's first query.
wait_commands 14
for _ in $(seq 400); do [ "$(ticks)" -ge 3 ] && break; sleep 0.05; done
[ "$(ticks)" -ge 3 ] || fail "no poll ticks"
last=$(tail -n1 "$work/wire.log")
case "$last" in *" cmd VOLT?"*) ;; *) target=$(($(ticks) + 1))
    for _ in $(seq 400); do [ "$(ticks)" -ge "$target" ] && break; sleep 0.01; done ;;
esac
clicked_at=$(commands)
xdotool mousemove --window "$window" 153 238 click 1 # STOP (116,220 75x37 on the central widget)
for _ in $(seq 200); do grep -qF ' cmd :PLOF\r\n' "$work/wire.log" && break; sleep 0.05; done
grep -qF ' cmd :PLOF\r\n' "$work/wire.log" || fail "the unit never received :PLOF"
kill "$panel"

# The commands from the start of the tick the click fell into, up to ":PLOF".
after=$(awk -v at="$clicked_at" '
    $2 == "cmd" { n++; c = $3; sub(/\\r\\n$/, "", c); cmd[n] = c; if (n <= at && c == "VOLT?") start = n }
    END { for (i = start; i <= n; i++) { out = out (i > start ? " " : "") cmd[i]; if (cmd[i] == ":PLOF") break }
          print out }' "$work/wire.log")
expected="VOLT? CURR? TEMP? PLCR? PLBT? :PLOF"
[ "$after" = "$expected" ] || fail "after the click the unit received: $after; expected: $expected"
echo "OK: the click queued during a 1.5 s tick reached the unit right after it: $after"
