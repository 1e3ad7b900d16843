#!/usr/bin/env bash
# Runs the benchmark, prints its table and rewrites docs/performance.md with it and the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
table=$("$BUILD_DIR/bin/vorl-bench" "$@" 2>/dev/null)
echo "$table"

cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n1)
{
    echo "# Performance"
    echo
    echo "Written by \`./build.sh bench\` (\`bench/run.sh\`, \`bench/vorl_bench.cpp\`). Every figure is a ratio of"
    echo "two things measured in the same run, alternating, as the median over repeated rounds."
    echo
    echo "$table"
    echo
    echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo) RAM;"
    echo "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r), Qt $(pkg-config --modversion Qt5Core 2>/dev/null || echo '?');"
    echo "run on $(date -u +%Y-%m-%d)."
    echo
    cat bench/notes.md
} > docs/performance.md
echo
echo "Written to docs/performance.md"
