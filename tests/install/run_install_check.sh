#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed programs from the root folder:
# vorl-panel must end start-up cleanly with "No VORL found", and vorl-panel-demo must show
# the logo (built into the program, so no working directory holds it).
#   run_install_check.sh BUILD_DIR CANDIDATES   exits 77 (skipped) only when Xvfb cannot start
# CANDIDATES: the program that lists the ports the panel would take for the unit.
set -uo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
build=${1:?usage: run_install_check.sh BUILD_DIR CANDIDATES}
candidates=${2:?usage: run_install_check.sh BUILD_DIR CANDIDATES}
prefix=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$prefix"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null || fail "cmake --install"
for f in bin/vorl-panel bin/vorl bin/vorl-trend bin/vorl-panel-demo bin/vorl-sim share/applications/vorl-panel.desktop \
         share/icons/hicolor/256x256/apps/vorl-panel.png share/vorl-panel/fonts/OFL.txt share/vorl-panel/fonts/VORLControlPictures-OFL.txt; do
    [ -e "$prefix/usr/$f" ] || fail "not installed: $f"
done

# The companions run from the installed tree too; --version touches no port.
for tool in vorl vorl-trend; do
    version=$(cd / && QT_QPA_PLATFORM=offscreen "$prefix/usr/bin/$tool" --version 2>/dev/null)
    [ "$version" = "$tool 0.0.0" ] || fail "installed $tool --version said: $version"
done

# The installed vorl-panel lists the machine's own ports: run it only where none could be a
# unit, or it would send a real one the read-out and ":PLAC".
attached=$("$candidates")
case $? in
    0)
        cd /
        err=$(QT_QPA_PLATFORM=offscreen "$prefix/usr/bin/vorl-panel" 2>&1 >/dev/null)
        status=$?
        [ "$status" -eq 1 ] || fail "vorl-panel exited $status, not 1"
        grep -qx 'No VORL found' <<<"$err" || fail "vorl-panel said: $err"
        ;;
    1) echo "NOT RUN: the installed vorl-panel without a unit; this machine lists $(echo $attached) as a possible unit" ;;
    *) fail "cannot list the machine's ports" ;;
esac
cd /

start_xvfb "$prefix" || { echo "SKIP: $XVFB_ERROR"; exit 77; }
"$prefix/usr/bin/vorl-panel-demo" 2>/dev/null &
pids+=($!)
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
[ -n "$window" ] || fail "the demo window did not appear"
# The logo label (428,220 132x37): a blank label is one colour, the logo many.
for _ in $(seq 50); do
    import -window "$window" -crop 132x37+428+220 "$prefix/logo.png" 2>/dev/null
    colours=$(convert "$prefix/logo.png" -format '%k' info: 2>/dev/null || echo 0)
    [ "${colours:-0}" -gt 20 ] && { echo "OK: installed under $prefix/usr; logo shown ($colours colours)"; exit 0; }
    sleep 0.1
done
fail "the installed demo shows no logo"
