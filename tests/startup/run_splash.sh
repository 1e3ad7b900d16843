#!/usr/bin/env bash
# The start-up splash on a real X server. A healthy unit: no window but the panel's is ever
# mapped. A slow unit (every reply 300 ms late, about 4 s for the read-out): the splash is
# painted on screen (the logo's colours, not a blank window) while the read-out is still
# running, and gone once the window is up.
#   run_splash.sh BIN_DIR        exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/x_session.sh"
bin=${1:?usage: run_splash.sh BIN_DIR}
x_session_start "wire log" wire.log
command -v xev >/dev/null && command -v xprop >/dev/null || fail "xev and xprop (x11-utils) are not installed"

# Every top-level window mapped while a healthy start-up runs, as the X server reports it.
xev -root -event substructure -event property >"$work/xev.log" 2>&1 &
pids+=($!)
# Listening once it reports a change made after it started.
for _ in $(seq 100); do
    xprop -root -f _VORL_PROBE 8s -set _VORL_PROBE ready
    grep -q PropertyNotify "$work/xev.log" && break
    sleep 0.05
done
grep -q PropertyNotify "$work/xev.log" || fail "xev does not report the X server's events"
timeout 30 "$bin/vorl-panel-demo" --quit-when-shown 2>"$work/healthy.err" || fail "the healthy start-up failed: $(cat "$work/healthy.err")"
mapped=$(grep -c '^MapNotify' "$work/xev.log")
[ "$mapped" -eq 1 ] || fail "a healthy start-up mapped $mapped windows, not only the panel's (a splash flashed)"
kill "${pids[-1]}" && wait "${pids[-1]}" 2>/dev/null
unset 'pids[-1]'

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

window=$(find_visible '^VORL2.4\+6 User Interface$' 20)
[ -n "$window" ] || fail "the window did not appear"
xdotool search --onlyvisible --name '^Reading the unit on' >/dev/null && fail "the splash is still up with the window"
echo "OK: no splash with a healthy unit; with a slow one painted on screen ($colours colours) after $commands of 14 commands, gone with the window"
