#!/usr/bin/env bash
# Build, test and demo the VORL panel. Installs what a fresh Debian 12 lacks.
#   ./build.sh build | test | demo | bench | format-check   [--qt6] [--sanitize], in any order
#   --qt6: with Qt 6 (build-qt6/); --sanitize: under ASan and UBSan (build-sanitize/)
#   ./build.sh demo [--scale 1.5]     the window as on a desktop scaled to 150 %
#   Other arguments go to ctest (test), the demo (demo) or the benchmark (bench).
#   BUILD_DIR=DIR overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

PACKAGES=(g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqt5charts5-dev
          xvfb xauth x11-utils x11-xserver-utils imagemagick socat xdotool strace)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

can_install() {
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null
}

install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! can_install; then
        echo "build.sh: not root and no sudo, so these cannot be installed; install them as root: ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

SANITIZE=OFF
QT6=OFF
configure_and_build() {
    install_missing "${PACKAGES[@]}"
    # Qt 6 Charts' CMake files need Qt 6 OpenGL's, which Debian's qt6-charts-dev does not pull in.
    [ "$QT6" = ON ] && install_missing qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev qt6-qpa-plugins libgl-dev
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DVORL_SANITIZE=$SANITIZE -DVORL_QT6=$QT6
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

run_tests() {
    (cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" "$@")
}

run_demo() {
    local scale=1
    local args=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --scale) scale=${2:?--scale needs a factor, such as 1.5}; shift 2 ;;
            *) args+=("$1"); shift ;;
        esac
    done
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        [ "$scale" = 1 ] || export QT_SCALE_FACTOR=$scale
        exec "$BUILD_DIR/bin/vorl-panel-demo" "${args[@]}"
    fi
    # No display: run the demo for a few seconds on a virtual X server at the density of a
    # desktop scaled by $scale, and keep a screenshot. Qt 5 takes the density from Xft.dpi as
    # on a desktop; Qt 6.4 does not read Xft.dpi there, so it gets the factor itself.
    install_missing "${PACKAGES[@]}"
    . "$ROOT/tests/support/xvfb.sh"
    local percent dpi
    percent=$(awk -v s="$scale" 'BEGIN { printf "%d", s * 100 + 0.5 }')
    dpi=$((96 * percent / 100))
    local shot="$BUILD_DIR/demo.png"
    [ "$percent" = 100 ] || shot="$BUILD_DIR/demo-$percent.png"
    DEMO_WORK=$(mktemp -d)
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$DEMO_WORK"' EXIT
    start_xvfb "$DEMO_WORK" "$dpi" || { echo "build.sh: $XVFB_ERROR" >&2; exit 1; }
    if [ "$QT6" = ON ]; then
        export QT_SCALE_FACTOR=$scale
    else
        echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
    fi
    "$BUILD_DIR/bin/vorl-panel-demo" "${args[@]}" &
    local demo=$!
    pids+=($demo)
    local window
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORL2.4\+6 User Interface$' | head -n1)
    [ -n "$window" ] || { echo "build.sh: the demo window did not appear" >&2; exit 1; }
    sleep 3 # a few poll ticks
    import -window "$window" "$shot"
    kill "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
    echo "No display here: the demo ran on a virtual X server at $percent %; screenshot saved to $shot"
}

cmd=${1:-build}
shift || true
rest=()
for arg in "$@"; do
    case "$arg" in
        --qt6) QT6=ON ;;
        --sanitize) SANITIZE=ON ;;
        *) rest+=("$arg") ;;
    esac
done
set -- "${rest[@]+"${rest[@]}"}"
if [ -z "${BUILD_DIR:-}" ]; then
    BUILD_DIR=$ROOT/build
    [ "$QT6" = ON ] && BUILD_DIR=$ROOT/build-qt6
    [ "$SANITIZE" = ON ] && BUILD_DIR=$ROOT/build-sanitize
    [ "$QT6" = ON ] && [ "$SANITIZE" = ON ] && BUILD_DIR=$ROOT/build-qt6-sanitize
fi
export BUILD_DIR
if [ "$SANITIZE" = ON ]; then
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
    *) echo "usage: $0 build|test|demo|bench|format-check [--qt6] [--sanitize] [demo: --scale FACTOR]" >&2; exit 2 ;;
esac
