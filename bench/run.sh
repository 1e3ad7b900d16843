#!/usr/bin/env bash
# Runs the benchmark, prints its table and rewrites docs/performance.md with it and the machine.
set -euo pipefail
export LC_ALL=C.UTF-8 # whatever the caller's locale: the tools' output and the programs' texts alike
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# pyserial comes from Debian's python3-serial, for Debian's python3; a python3 earlier on the
# PATH (pyenv, a virtual environment) may lack it. PYTHON=... picks one by hand.
VORL_BENCH_PYTHON=
for candidate in ${PYTHON:-} python3 /usr/bin/python3; do
    path=$(command -v "$candidate" 2>/dev/null) || continue
    if "$path" -c 'import serial' 2>/dev/null; then VORL_BENCH_PYTHON=$path; break; fi
done
[ -n "$VORL_BENCH_PYTHON" ] || { echo "bench: no python3 with pyserial; install python3-serial" >&2; exit 1; }
export VORL_BENCH_PYTHON

# Standard error stays on the terminal: a failing measurement says why there.
table=$("$BUILD_DIR/bin/vorl-bench" "$@")
table+=$'\n'$("$VORL_BENCH_PYTHON" bench/trend_bench.py "$BUILD_DIR")
echo "$table"
qt=$("$BUILD_DIR/bin/vorl-bench" --qt-version)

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
    echo "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r), Qt $qt ($BUILD_DIR);"
    echo "run on $(date -u +%Y-%m-%d)."
    echo
    cat bench/notes.md
} > docs/performance.md
echo
echo "Written to docs/performance.md"
