#!/usr/bin/env bash
# Packs a Windows build into BUILD_DIR/vorl-panel-VERSION-win64.zip, a folder that runs on a
# clean Windows: every program the build installs (install(TARGETS ...) into bin/, so a new
# program ships once it is installed), exactly the DLLs they import (import tables walked
# recursively, with the Qt plugins the window loads), the licences and README-windows.txt.
# Its PE files are signed first when a certificate is given (sign.sh); the installers are
# made from the same folder (installers.sh).
#   pack.sh BUILD_DIR KIT_DIR [OUT_DIR VERSION]
# KIT_DIR: the Qt for Windows (bin/, plugins/). OUT_DIR (default BUILD_DIR) gets the zip, the
# installers and pack/; VERSION (default the project's) is what the zip, the installers and
# Add/Remove Programs are named with: the tests pack a later version so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/pe_imports.sh"
usage="usage: pack.sh BUILD_DIR KIT_DIR [OUT_DIR VERSION]"
build=${1:?$usage}
kit=${2:?$usage}
# Absolute: the zip is written from inside the folder it packs.
build=$(cd "$build" && pwd)
dest=${3:-$build}
mkdir -p "$dest" && dest=$(cd "$dest" && pwd)
fail() { echo "pack.sh: $*" >&2; exit 1; }

version=${4:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name=vorl-panel-$version-win64
zip=$dest/$name.zip
stage=$dest/stage
rm -rf "$stage" "$dest/pack" "$zip"
cmake --install "$build" --prefix "$stage" --strip >/dev/null
out=$dest/pack/$name
mkdir -p "$out"

shopt -s nullglob
programs=("$stage"/bin/*.exe)
shopt -u nullglob
[ ${#programs[@]} -gt 0 ] || fail "the build installed no program into $stage/bin"
cp "${programs[@]}" "$out/"

# Where imported DLLs come from: the kit's Qt, then the cross compiler's runtime.
cxx=x86_64-w64-mingw32-g++-posix
search=("$kit/bin"
        "$(dirname "$($cxx -print-file-name=libstdc++-6.dll)")"
        "$(dirname "$($cxx -print-file-name=libwinpthread-1.dll)")")

# The platform plugin is loaded by Qt5Gui, the native style by Qt5Widgets; neither is imported.
queue=("$out"/*.exe)
add_plugin() {
    [ -f "$kit/plugins/$1" ] || fail "the kit has no plugins/$1"
    mkdir -p "$out/$(dirname "$1")"
    cp "$kit/plugins/$1" "$out/$1"
    queue+=("$out/$1")
}
declare -A shipped=()
plugins_added=
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        [ -n "$dll" ] && ! is_system_dll "$dll" && [ -z "${shipped[$dll]:-}" ] || continue
        found=
        for dir in "${search[@]}"; do
            found=$(find "$dir" -maxdepth 1 -type f -iname "$dll" -print -quit)
            [ -n "$found" ] && break
        done
        [ -n "$found" ] || fail "${file#"$out"/} imports $dll, which is neither in ${search[*]} nor a Windows system DLL (windows/system-dlls.txt)"
        cp "$found" "$out/"
        # The compiler's runtime DLLs come with their symbols (libstdc++ is 23 MB with them).
        [ "$dir" = "$kit/bin" ] || x86_64-w64-mingw32-strip --strip-unneeded "$out/$(basename "$found")"
        shipped[$dll]=1
        queue+=("$out/$(basename "$found")")
    done < <(pe_imports "$file")
    if [ -z "$plugins_added" ] && [ -n "${shipped[qt5gui.dll]:-}" ]; then
        plugins_added=1
        add_plugin platforms/qwindows.dll
        [ -n "${shipped[qt5widgets.dll]:-}" ] && add_plugin styles/qwindowsvistastyle.dll
    fi
done

[ -f "$root/LICENSE" ] || fail "the project's licence $root/LICENSE is missing"
cp "$root/LICENSE" "$out/LICENSE.txt"
mkdir -p "$out/licenses"
cp /usr/share/common-licenses/LGPL-3 "$out/licenses/Qt-LGPL-3.0.txt"
cp "$root/resources/fonts/OFL.txt" "$out/licenses/NotoSans-OFL-1.1.txt"
cp "$root/resources/fonts/VORLControlPictures-OFL.txt" "$out/licenses/VORLControlPictures-OFL-1.1.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$out/licenses/mingw-w64-gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$out/licenses/mingw-w64-winpthreads.txt"

list=$(cd "$out" && ls *.exe | sed 's/^/  /')
awk -v version="$version" -v list="$list" '{ gsub(/@VERSION@/, version); if ($0 == "@PROGRAMS@") print list; else print }' \
    "$here/README-windows.txt" | sed 's/$/\r/' >"$out/README-windows.txt"
for f in "$out"/LICENSE.txt "$out"/licenses/*.txt; do sed -i 's/\r*$/\r/' "$f"; done

# Every PE file shipped: the programs, the DLLs and the plugins (sign.sh keeps a maker's
# signature where there is one). Application-control policies judge each DLL.
mapfile -t pe < <(find "$out" -type f \( -iname '*.exe' -o -iname '*.dll' \) | LC_ALL=C sort)
"$here/sign.sh" "${pe[@]}"

(cd "$dest/pack" && find "$name" -print | LC_ALL=C sort | zip -q -X -@ "$zip")
echo "Packed $zip:"
(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | sed 's/^/  /')
vendor=$(sed -n 's/^VORL_AUTHOR:STRING=//p' "$build/CMakeCache.txt")
VORL_VENDOR=$vendor "$here/installers.sh" "$dest" "$out" "$version"
