# Shared by the end-to-end tests: one session of START, STOP and a set point of 30 saved, done
# with xdotool as a person would, and the unit's wire log checked for exactly those commands
# between poll ticks a second apart. The caller sets WIRE_LOG and window (the panel's X
# window) and defines fail(); WIRE_WAIT (seconds, default 5) bounds each wait.

# Waits until the wire log holds the command given.
wait_for() {
    local steps=$((${WIRE_WAIT:-5} * 20))
    for _ in $(seq "$steps"); do grep -qF " cmd $1\\r\\n" "$WIRE_LOG" && return 0; sleep 0.05; done
    fail "the unit never received $1"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# A tick counts once its last query is on the wire: the session may be stopped right after the
# wait, and a tick cut short by that stop would look like a broken one.
ticks() { grep -c ' cmd PLBT?' "$WIRE_LOG"; }
# Waits until N more poll ticks have reached the unit whole.
wait_ticks() {
    local target=$(($(ticks) + $1)) steps=$((${WIRE_WAIT:-5} * 20))
    for _ in $(seq "$steps"); do [ "$(ticks)" -ge "$target" ] && return 0; sleep 0.05; done
    fail "no poll ticks"
}

run_session() {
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
}

# check_session WIRE_LOG WORK_DIR: prints "OK: ..." or "FAIL: ..." and returns non-zero on a fault.
check_session() {
    local log=$1 work=$2
    # Commands, one per line as "time command"; ticks are checked and taken out, what remains
    # must be exactly the read-out, the start-up command and the person's actions.
    awk '$2 == "cmd" { sub(/\\r\\n$/, "", $0); t = $1; $1 = ""; $2 = ""; sub(/^  /, ""); print t " " $0 }' \
        "$log" >"$work/commands"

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
        }' "$work/commands"
}
