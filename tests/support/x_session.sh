# What the scripts that drive the built programs on Xvfb share; source it after xvfb.sh.
# x_session_start LABEL FILE: a work folder $work, removed on exit with every program whose pid
# is in pids ended; fail() prints FILE (in $work) under LABEL as its evidence; Xvfb started,
# and exit 77 (a skip) only when it cannot start.
x_session_start() {
    work=$(mktemp -d)
    pids=()
    evidence_label=$1
    evidence_file=$2
    trap x_session_end EXIT
    command -v xdotool >/dev/null || fail "xdotool is not installed"
    start_xvfb "$work" || { echo "SKIP: $XVFB_ERROR"; exit 77; }
}

# Last started, first ended, each waited for: the programs go before the X server they draw
# on (Qt ends a program at once, port and lock file left open, when its display dies).
x_session_end() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}

# find_visible NAME [SECONDS]: the first visible window whose name matches, within 10 s or the
# seconds given. A window that goes away while xdotool walks the tree (a splash, or the last
# panel's, being destroyed) ends xdotool with an X error: it is asked again.
find_visible() {
    local found="" deadline=$((SECONDS + ${2:-10}))
    while [ -z "$found" ] && [ "$SECONDS" -lt "$deadline" ]; do
        found=$(timeout 10 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1)
        [ -n "$found" ] || sleep 0.1
    done
    echo "$found"
}

fail() {
    echo "FAIL: $*"
    echo "--- $evidence_label"
    cat "$work/$evidence_file" 2>/dev/null
    exit 1
}
