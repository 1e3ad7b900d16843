#!/usr/bin/env bash
# Build, test and demo the VORL panel. Installs what a fresh Debian 12 lacks.
#   ./build.sh build | test | demo | bench | format-check      (test --sanitize: under ASan and UBSan; --qt6: with Qt 6)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

PACKAGES=(g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
          xvfb xauth x11-apps imagemagick socat xdotool strace)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

SANITIZE=OFF
QT6=OFF
configure_and_build() {
    install_missing "${PACKAGES[@]}"
    [ "$QT6" = ON ] && install_missing qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DVORL_SANITIZE=$SANITIZE -DVORL_QT6=$QT6
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

run_tests() {
    (cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" "$@")
}

run_demo() {
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec "$BUILD_DIR/bin/vorl-panel-demo" "$@"
    fi
    # No display: run the demo on a virtual X server for a few seconds and keep a screenshot.
    local shot="$BUILD_DIR/demo.png"
    local display=":$((90 + RANDOM % 100))"
    Xvfb "$display" -screen 0 800x400x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=$display "$BUILD_DIR/bin/vorl-panel-demo" "$@" &
    local demo=$!
    sleep 4
    DISPLAY=$display import -window root -crop 604x279+0+0 "$shot"
    kill "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
    echo "No display here: the demo ran on a virtual X server; screenshot saved to $shot"
}

cmd=${1:-build}
shift || true
if [ "${1:-}" = "--qt6" ]; then
    shift
    QT6=ON
    BUILD_DIR=$ROOT/build-qt6
fi
if [ "${1:-}" = "--sanitize" ]; then
    shift
    SANITIZE=ON
    BUILD_DIR=$ROOT/build-sanitize
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0
    export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
case "$cmd" in
    build) configure_and_build ;;
    test) configure_and_build; run_tests "$@" ;;
    demo) configure_and_build; run_demo "$@" ;;
    bench) install_missing python3-serial; configure_and_build; "$ROOT/bench/run.sh" "$@" ;;
    format-check)
        install_missing clang-format git
        git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
        echo "Formatting matches .clang-format" ;;
    *) echo "usage: $0 build|test [--qt6|--sanitize]|demo|bench|format-check" >&2; exit 2 ;;
esac
