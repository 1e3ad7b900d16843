#!/usr/bin/env bash
# Build, test and demo the VORL panel. Installs what a fresh Debian 12 lacks.
#   ./build.sh build | test | demo | bench | package | format-check   [--qt6] [--sanitize], in any order
#   build installs what building needs; test, demo and bench add their tools; package makes the
#   Debian package (build-package/) and checks it with lintian.
#   --qt6: with Qt 6 (build-qt6/); --sanitize: under ASan and UBSan (build-sanitize/)
#   ./build.sh demo [--scale 1.5]     the window as on a desktop scaled to 150 %
#   Other arguments go to ctest (test), the demo (demo) or the benchmark (bench; --long adds the
#   ten minutes of vorl record beside the panel, --quick leaves out the minute-long rows).
#   BUILD_DIR=DIR overrides the build folder.
#   ./build.sh windows [--qt-win DIR|FILE]   cross-builds for Windows into build-win/ and packs
#   the zip, the NSIS installer and the MSI (kit from VORL_QT_WIN if not given), all signed
#   when VORL_SIGN_CERT and VORL_SIGN_KEY name a PEM certificate and key (time-stamped with
#   VORL_SIGN_TIMESTAMP_URL); windows-test also tests them under Wine.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

PACKAGES=(g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev)
# What the tests, the demo on a virtual X server and the package check run.
X_PACKAGES=(xvfb xauth x11-utils x11-xserver-utils imagemagick xdotool)
TEST_PACKAGES=("${X_PACKAGES[@]}" socat strace curl libx11-dev)
# The Prometheus round trip's servers and promtool; the tests start their own on 127.0.0.1, and
# skip with the reason where these cannot be installed.
PROMETHEUS_PACKAGES=(prometheus prometheus-node-exporter)
PACKAGE_PACKAGES=(dpkg-dev lintian desktop-file-utils)

# Never asks for a password: a script that stops at a prompt looks hung.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

can_install() {
    [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }
}

install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! can_install; then
        echo "build.sh: missing: ${missing[*]}; without root or sudo that needs no password they cannot be installed here:" \
             "sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    without_service_starts as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# A package's daemon (prometheus, node_exporter) must not be started by its installation: in a
# chroot or a container there is no init to start it, and on a desktop the tests start their
# own. A policy-rc.d that refuses every start keeps invoke-rc.d and deb-systemd-invoke from it;
# one that is already there is left as it is.
without_service_starts() {
    local policy=/usr/sbin/policy-rc.d made=0 status=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\n# build.sh: no service starts while it installs packages\nexit 101\n' | as_root tee "$policy" >/dev/null
        as_root chmod 755 "$policy"
        made=1
    fi
    "$@" || status=$?
    [ "$made" = 0 ] || as_root rm -f "$policy"
    return "$status"
}

# What only some tests need: a failure is told, and those tests skip with their reason.
install_optional() {
    (install_missing "$@") || echo "build.sh: could not install $*; the tests that need them are skipped" >&2
}

SANITIZE=OFF
QT6=OFF
# A build folder made for a checkout elsewhere (moved or copied) is configured afresh: CMake
# refuses a cache of another source folder.
forget_foreign_cache() {
    local cache=$1/CMakeCache.txt home
    [ -f "$cache" ] || return 0
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    [ -z "$home" ] || [ "$home" -ef "$ROOT" ] && return 0
    echo "build.sh: $1 was configured for $home; configuring it afresh for $ROOT"
    rm -rf "$cache" "$1/CMakeFiles"
}

configure_and_build() {
    install_missing "${PACKAGES[@]}"
    [ "$QT6" = ON ] && install_missing qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev
    forget_foreign_cache "$BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DVORL_SANITIZE=$SANITIZE -DVORL_QT6=$QT6 "$@"
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

# The Debian package from a release build with Debian's hardening flags, then its check.
make_package() {
    install_missing "${PACKAGE_PACKAGES[@]}"
    # Given on every configure: CMake reads CXXFLAGS and LDFLAGS only into a new cache.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    configure_and_build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    rm -f "$BUILD_DIR"/vorl-panel_*.deb
    (cd "$BUILD_DIR" && cpack -G DEB)
    local deb
    deb=$(ls "$BUILD_DIR"/vorl-panel_*.deb)
    "$ROOT/tests/package/check_package.sh" "$deb" "$ROOT/packaging/programs"
    echo "Package: $deb"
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
    install_missing "${X_PACKAGES[@]}"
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

# Windows: cross-built with mingw-w64 against a Qt 5.15 for Windows (the kit), packed as a zip
# and as two installers (NSIS, and an MSI by wixl), signed by osslsigncode when asked.
WIN_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake make xz-utils zip unzip nsis wixl msitools osslsigncode icoutils)
WIN_TEST_PACKAGES=(wine64 xvfb xauth xdotool imagemagick icoutils openssl p7zip-full libxml2-utils tesseract-ocr)
WIN_BUILD_DIR=$ROOT/build-win

# Sets WIN_KIT to the kit's folder: --qt-win DIR|FILE, else VORL_QT_WIN; a .tar.xz is unpacked
# into build-win/ (again only when it changed). DIR is the kit or the folder holding qt5-win64/.
find_win_kit() {
    local kit=${VORL_QT_WIN:-}
    while [ $# -gt 0 ]; do
        case "$1" in
            --qt-win) kit=${2:?--qt-win needs the kit, a folder or a .tar.xz}; shift 2 ;;
            *) echo "build.sh: unknown option for windows: $1" >&2; exit 2 ;;
        esac
    done
    if [ -z "$kit" ]; then
        cat >&2 <<'EOF_KIT'
build.sh windows: no Qt for Windows given. It needs a Qt 5.15 for 64-bit Windows built with
mingw-w64 (posix threads), such as Qt's installer gives (the "MinGW 64-bit" Qt 5.15), with
Qt Serial Port, plus Linux moc, uic and rcc of the same version and a CMake toolchain file
toolchain-win64.cmake, as in the qt5-win64 kit. Give the kit's folder or its .tar.xz:
  ./build.sh windows --qt-win DIR|FILE.tar.xz      or      VORL_QT_WIN=DIR|FILE ./build.sh windows
EOF_KIT
        exit 1
    fi
    if [ -f "$kit" ]; then
        mkdir -p "$WIN_BUILD_DIR"
        local stamp=$WIN_BUILD_DIR/kit.unpacked
        if [ ! -e "$stamp" ] || [ "$kit" -nt "$stamp" ] || [ "$(cat "$stamp")" != "$(realpath "$kit")" ]; then
            echo "Unpacking $kit into $WIN_BUILD_DIR"
            rm -rf "$WIN_BUILD_DIR/qt5-win64"
            tar -xJf "$kit" -C "$WIN_BUILD_DIR"
            realpath "$kit" >"$stamp"
        fi
        kit=$WIN_BUILD_DIR/qt5-win64
    fi
    [ -d "$kit/qt5-win64" ] && kit=$kit/qt5-win64
    if [ ! -f "$kit/toolchain-win64.cmake" ] || [ ! -d "$kit/lib/cmake/Qt5SerialPort" ]; then
        echo "build.sh windows: $kit is not a Qt 5.15 kit for mingw-w64: it needs toolchain-win64.cmake and lib/cmake/Qt5SerialPort" >&2
        exit 1
    fi
    WIN_KIT=$(realpath "$kit")
}

build_windows() {
    install_missing "${WIN_PACKAGES[@]}"
    find_win_kit "$@"
    # CMake keeps the first toolchain (and the Qt it found) in its cache; another kit starts afresh.
    local cache=$WIN_BUILD_DIR/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$WIN_KIT/toolchain-win64.cmake" "$cache"; then
        rm -rf "$cache" "$WIN_BUILD_DIR/CMakeFiles"
    fi
    cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$WIN_KIT/toolchain-win64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    cmake --build "$WIN_BUILD_DIR" -j"$(nproc)"
    "$ROOT/windows/pack.sh" "$WIN_BUILD_DIR" "$WIN_KIT"
}

# The packed zip's imports, then the programs under Wine against the Linux build's vorl-sim.
test_windows() {
    install_missing "${WIN_TEST_PACKAGES[@]}"
    local zip version status=0
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WIN_BUILD_DIR/CMakeCache.txt")
    zip=$WIN_BUILD_DIR/vorl-panel-$version-win64.zip
    "$ROOT/tests/wine/check_imports.sh" "$zip" "$WIN_KIT"
    "$ROOT/tests/wine/check_resources.sh" "$zip" "$version"
    "$ROOT/tests/wine/run_wine.sh" "$zip" "$WIN_KIT" "$BUILD_DIR/bin" "$WIN_BUILD_DIR/wine" || status=$?
    if [ "$status" = 77 ]; then
        echo "build.sh windows-test: the programs could not be run under Wine here (see above): not tested" >&2
    fi
    return "$status"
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
    [ "$cmd" = package ] && BUILD_DIR=$ROOT/build-package
fi
export BUILD_DIR
if [ "$SANITIZE" = ON ]; then
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0
    export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
case "$cmd" in
    build) configure_and_build ;;
    test) install_missing "${TEST_PACKAGES[@]}"; install_optional "${PROMETHEUS_PACKAGES[@]}"; configure_and_build; run_tests "$@" ;;
    demo) configure_and_build; run_demo "$@" ;;
    bench) install_missing python3-serial gnuplot-nox "${TEST_PACKAGES[@]}"; configure_and_build; "$ROOT/bench/run.sh" "$@" ;;
    package) make_package ;;
    windows) build_windows "$@" ;;
    windows-test) build_windows "$@"; install_missing "${TEST_PACKAGES[@]}"; configure_and_build; test_windows ;;
    format-check)
        install_missing clang-format git
        git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
        echo "Formatting matches .clang-format" ;;
    *) echo "usage: $0 build|test|demo|bench|package|format-check|windows|windows-test [--qt6] [--sanitize] [demo: --scale FACTOR] [windows: --qt-win DIR|FILE]" >&2; exit 2 ;;
esac
