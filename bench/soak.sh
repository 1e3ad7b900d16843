#!/usr/bin/env bash
# Soak check, by hand: the demo panel polls an external simulated unit for a while; prints
# resident memory after the first minute and at the end, and CPU time after the first minute.
#   bench/soak.sh [SECONDS]   (default 600; BUILD_DIR=DIR for another build than build/)
set -euo pipefail
export LC_ALL=C.UTF-8 # whatever the caller's locale: the tools' output and the programs' texts alike
cd "$(dirname "$0")/.."
total=${1:-600}
bin=${BUILD_DIR:-build}/bin
work=$(mktemp -d)
trap 'kill $panel $sim 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin/vorl-sim" --link "$work/pty" --log "$work/wire.log" >/dev/null &
sim=$!
for _ in $(seq 50); do [ -e "$work/pty" ] && break; sleep 0.1; done
QT_QPA_PLATFORM=offscreen "$bin/vorl-panel-demo" --port "COM7=$work/pty" &
panel=$!

rss() { awk '/VmRSS/ {print $2}' "/proc/$panel/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$panel/stat"; }
hz=$(getconf CLK_TCK)

sleep 60
rss1=$(rss); cpu1=$(cpu_ticks)
sleep $((total - 60))
rss2=$(rss); cpu2=$(cpu_ticks)
ticks=$(grep -c ' cmd VOLT?' "$work/wire.log")

cpu_pct=$(awk -v d=$((cpu2 - cpu1)) -v hz="$hz" -v t=$((total - 60)) 'BEGIN {printf "%.3f", 100 * d / hz / t}')
echo "duration_s=$total poll_ticks=$ticks rss_after_1min_kB=$rss1 rss_end_kB=$rss2 rss_growth_kB=$((rss2 - rss1)) cpu_after_1min_pct_of_core=$cpu_pct"
