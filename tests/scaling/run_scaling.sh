#!/usr/bin/env bash
# Runs TEST_BINARY on a virtual X server at the density of a desktop scaled to PERCENT, set as
# a desktop sets it: the server's resolution and Xft.dpi. Qt 6.4 takes no scale from Xft.dpi
# on X11, so a Qt 6 build gets the same scale from QT_SCALE_FACTOR on a 96 DPI server.
#   run_scaling.sh TEST_BINARY Qt5|Qt6 PERCENT     exits 77 (skipped) only when Xvfb cannot start
set -uo pipefail
# Whatever the caller's locale: the programs started here write UTF-8, and Qt names its
# windows to X (WM_NAME, which xdotool matches) in the locale's encoding.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/../support/xvfb.sh"
bin=${1:?usage: run_scaling.sh TEST_BINARY Qt5|Qt6 PERCENT}
qt=${2:?}
percent=${3:?}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

scale=$(awk -v p="$percent" 'BEGIN { print p / 100 }')
dpi=$((96 * percent / 100))
if [ "$qt" = Qt6 ]; then
    start_xvfb "$work" 96 || { echo "SKIP: $XVFB_ERROR"; exit 77; }
    export QT_SCALE_FACTOR=$scale
else
    start_xvfb "$work" "$dpi" || { echo "SKIP: $XVFB_ERROR"; exit 77; }
    echo "Xft.dpi: $dpi" | xrdb -nocpp -merge || { echo "FAIL: xrdb cannot set Xft.dpi"; exit 1; }
fi
VORL_EXPECT_SCALE=$scale "$bin"
