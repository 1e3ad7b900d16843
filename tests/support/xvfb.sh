# Shared by the shell tests: a virtual X server on a free display.
# start_xvfb DIR [DPI]: starts Xvfb (at DPI dots per inch if given, else Xvfb's default), adds
# its pid to the caller's pids array and exports DISPLAY; returns non-zero, with the reason in
# XVFB_ERROR, when Xvfb cannot start.
start_xvfb() {
    command -v Xvfb >/dev/null || { XVFB_ERROR="Xvfb is not installed"; return 1; }
    # -displayfd picks a free display and writes its number once the server is up.
    # Room for the window at 150 %, whole: a grab of a window reaching off the screen fails.
    # -noreset: settings made by a client that has gone (Xft.dpi) stay.
    Xvfb -displayfd 3 -screen 0 1280x720x24 ${2:+-dpi "$2"} -noreset -nolisten tcp 3>"$1/display" 2>"$1/xvfb.err" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.05; done
    [ -s "$1/display" ] || { XVFB_ERROR="Xvfb cannot start: $(tail -n 3 "$1/xvfb.err")"; return 1; }
    export DISPLAY=":$(cat "$1/display")" QT_QPA_PLATFORM=xcb
}
