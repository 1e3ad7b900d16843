#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed programs from the root folder:
# vorl-panel must end start-up cleanly with "No VORL found", and vorl-panel-demo must show
# the logo (built into the program, so no working directory holds it).
#   run_install_check.sh BUILD_DIR   exits 77 (skipped) when Xvfb cannot start, or when the
#                                    machine's serial ports cannot be hidden from vorl-panel
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_install_check.sh BUILD_DIR}
prefix=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$prefix"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null || fail "cmake --install"
for f in bin/vorl-panel bin/vorl bin/vorl-trend bin/vorl-panel-demo bin/vorl-sim share/applications/vorl-panel.desktop \
         share/icons/hicolor/256x256/apps/vorl-panel.png share/icons/hicolor/16x16/apps/vorl-panel.png \
         share/icons/hicolor/scalable/apps/vorl-panel.svg share/vorl-panel/fonts/OFL.txt \
         share/vorl-panel/fonts/VORLControlPictures-OFL.txt; do
    [ -e "$prefix/usr/$f" ] || fail "not installed: $f"
done

# The companions run from the installed tree too; --version touches no port.
for tool in vorl vorl-trend; do
    version=$(cd / && QT_QPA_PLATFORM=offscreen "$prefix/usr/bin/$tool" --version 2>/dev/null)
    [ "$version" = "$tool 0.0.0" ] || fail "installed $tool --version said: $version"
done

# The installed vorl-panel lists the machine's own ports, probing each, and would send a unit
# it found the read-out and ":PLAC": it runs where it sees none of them.
cd /
err=$(QT_QPA_PLATFORM=offscreen "$here/../support/without_ports.sh" "$prefix/usr/bin/vorl-panel" 2>&1 >/dev/null)
status=$?
not_run=
if [ "$status" -eq 77 ]; then
    not_run="the installed vorl-panel without a unit: $err"
else
    [ "$status" -eq 1 ] || fail "vorl-panel exited $status, not 1"
    grep -qx 'No VORL found' <<<"$err" || fail "vorl-panel said: $err"
fi

start_xvfb "$prefix" || { echo "SKIP: $XVFB_ERROR"; exit 77; }
"$prefix/usr/bin/vorl-panel-demo" 2>/dev/null &
pids+=($!)
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
[ -n "$window" ] || fail "the demo window did not appear"
# The logo label (428,220 132x37): a blank label is one colour, the logo many.
for _ in $(seq 50); do
    import -window "$window" -crop 132x37+428+220 "$prefix/logo.png" 2>/dev/null
    colours=$(convert "$prefix/logo.png" -format '%k' info: 2>/dev/null || echo 0)
    if [ "${colours:-0}" -gt 20 ]; then
        echo "OK: installed under $prefix/usr; logo shown ($colours colours)"
        [ -z "$not_run" ] || { echo "SKIP: not run: $not_run"; exit 77; }
        exit 0
    fi
    sleep 0.1
done
fail "the installed demo shows no logo"
