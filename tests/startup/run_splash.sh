#!/usr/bin/env bash
# The start-up splash on a real X server, against a slow unit (every reply 300 ms late, about
# 4 s for the read-out): painted on screen (the logo's colours, not a blank window) while the
# read-out is still running, and gone once the window is up.
#   run_splash.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/x_session.sh"
bin=${1:?usage: run_splash.sh BIN_DIR}
x_session_start "wire log" wire.log

"$bin/vorl-sim" --link "$work/pty" --delay 300 --log "$work/wire.log" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.05; done
"$bin/vorl-panel-demo" --port "COM7=$work/pty" 2>"$work/panel.err" &
panel=$!
pids+=($panel)

splash=$(timeout 10 xdotool search --sync --onlyvisible --name '^Reading the unit on COM7…$' | head -n1)
[ -n "$splash" ] || fail "no splash appeared: $(cat "$work/panel.err")"
painted=0
for _ in $(seq 50); do
    import -window "$splash" "$work/splash.png" 2>/dev/null
    colours=$(convert "$work/splash.png" -format '%k' info: 2>/dev/null || echo 0)
    [ "${colours:-0}" -gt 20 ] && { painted=1; break; }
    sleep 0.05
done
commands=$(grep -c ' cmd ' "$work/wire.log")
[ "$painted" -eq 1 ] || fail "the splash stays blank"
[ "$commands" -lt 13 ] || fail "the splash was painted only after the read-out ($commands commands)"
xdotool search --onlyvisible --name '^VORL2.4\+6 User Interface$' >/dev/null && fail "the window is up with the splash"

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
[ -n "$window" ] || fail "the window did not appear"
xdotool search --onlyvisible --name '^Reading the unit on' >/dev/null && fail "the splash is still up with the window"
echo "OK: splash painted on screen ($colours colours) after $commands of 14 commands, gone with the window"
