#!/usr/bin/env bash
# The packed Windows zip runs on a clean Windows: every import of every .exe and DLL in it is
# either a DLL in the program folder or a Windows system DLL (windows/system-dlls.txt), and
# every DLL it ships is imported by something (the Qt plugins are loaded by Qt itself). It
# holds the licences, each listed in README-windows.txt, and the stock Qt5SerialPort.dll,
# never the Wine test one.
# Then, to show that the check catches a missing DLL, each shipped DLL is taken out of a copy
# in turn: the check must fail and name it.
#   check_imports.sh ZIP [KIT_DIR]     KIT_DIR: the Qt kit, to compare Qt5SerialPort.dll
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../windows/pe_imports.sh"
zip=${1:?usage: check_imports.sh ZIP [KIT_DIR]}
kit=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

command -v x86_64-w64-mingw32-objdump >/dev/null || fail "x86_64-w64-mingw32-objdump is missing (apt-get install binutils-mingw-w64-x86-64)"
unzip -q "$zip" -d "$work/zip" || fail "cannot unzip $zip"
tops=("$work"/zip/*)
[ ${#tops[@]} -eq 1 ] && [ -d "${tops[0]}" ] || fail "the zip should hold one folder, not: ${tops[*]##*/}"
app=${tops[0]}

# check DIR: prints each problem, fails when there is one.
check() {
    local dir=$1 problems=0 file dll
    declare -A here_dlls=() imported=()
    for file in "$dir"/*.dll; do [ -e "$file" ] && here_dlls[$(basename "${file,,}")]=1; done
    while IFS= read -r file; do
        while read -r dll; do
            imported[$dll]=1
            is_system_dll "$dll" && continue
            if [ -z "${here_dlls[$dll]:-}" ]; then
                echo "  ${file#"$dir"/} imports $dll, which is neither in the program folder nor a Windows system DLL"
                problems=$((problems + 1))
            fi
        done < <(pe_imports "$file")
    done < <(find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) | LC_ALL=C sort)
    for dll in "${!here_dlls[@]}"; do
        [ -n "${imported[$dll]:-}" ] && continue
        echo "  $dll is shipped, but nothing imports it"
        problems=$((problems + 1))
    done
    if [ -n "${here_dlls[qt5gui.dll]:-}" ] && [ ! -f "$dir/platforms/qwindows.dll" ]; then
        echo "  platforms/qwindows.dll is missing: without it no Qt window can open"
        problems=$((problems + 1))
    fi
    [ "$problems" -eq 0 ]
}

shopt -s nullglob
exes=("$app"/*.exe)
dlls=("$app"/*.dll)
shopt -u nullglob
for program in vorl-panel.exe vorl-sim.exe vorl-panel-demo.exe; do
    [ -f "$app/$program" ] || fail "$program is not in the zip"
done
check "$app" || fail "the zip would not run on a clean Windows (above)"
for f in LICENSE.txt README-windows.txt licenses/Qt-LGPL-3.0.txt licenses/NotoSans-OFL-1.1.txt licenses/VORLControlPictures-OFL-1.1.txt; do
    [ -s "$app/$f" ] || fail "$f is missing from the zip"
done
# README-windows.txt says what each licence file covers: it names every one shipped.
while read -r f; do
    win=${f//\//\\}
    grep -qF "$win" "$app/README-windows.txt" || fail "README-windows.txt does not list $win"
done < <(cd "$app" && find LICENSE.txt licenses -type f | LC_ALL=C sort)
grep -q "GNU GENERAL PUBLIC LICENSE" "$app/LICENSE.txt" || fail "LICENSE.txt is not the GPL"
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$app/licenses/Qt-LGPL-3.0.txt" || fail "Qt's licence is not the LGPL"
[ ! -e "$app/Qt5Test.dll" ] || fail "Qt5Test.dll is shipped"
if [ -n "$kit" ]; then
    cmp -s "$app/Qt5SerialPort.dll" "$kit/bin/Qt5SerialPort.dll" || fail "Qt5SerialPort.dll is not the kit's bin/Qt5SerialPort.dll"
    ! cmp -s "$app/Qt5SerialPort.dll" "$kit/wine-test/Qt5SerialPort.dll" || fail "the Wine test Qt5SerialPort.dll is shipped"
fi
echo "OK: ${#exes[@]} programs, ${#dlls[@]} DLLs and the plugins import only each other and Windows system DLLs"

# Each DLL taken out of a copy in turn must make the check fail, naming it.
for dll in "${dlls[@]}"; do
    name=$(basename "$dll")
    rm -rf "$work/copy" && cp -r "$app" "$work/copy" && rm "$work/copy/$name"
    if out=$(check "$work/copy"); then
        fail "without $name the check still passes"
    fi
    grep -qi "imports ${name}," <<<"$out" || fail "without $name the check fails, but does not name it: $out"
done
echo "OK: taking any one of the ${#dlls[@]} DLLs out of the folder fails the check"
