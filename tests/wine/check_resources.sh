#!/usr/bin/env bash
# Each program in the packed Windows zip carries what Explorer, the taskbar and inventory tools
# read: the icon group IDI_ICON1 with every size from 16 to 256 px, a VERSIONINFO naming the
# program, the product's version and the licence, and a manifest (asInvoker, Windows 7 to 11,
# per-monitor v2 DPI awareness, long paths);
# the GUI programs are GUI-subsystem programs (no console of their own), vorl and vorl-sim
# console programs.
# Beside the zip, the NSIS installer has a VERSIONINFO of its own and the wizard's pictures
# from windows/installer/, and the MSI's Add/Remove icon is the programs' .ico.
#   check_resources.sh ZIP VERSION
set -uo pipefail
zip=${1:?usage: check_resources.sh ZIP VERSION}
version=${2:?usage: check_resources.sh ZIP VERSION}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for tool in wrestool icotool x86_64-w64-mingw32-objdump x86_64-w64-mingw32-strings 7z msiinfo xmllint; do
    command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install icoutils binutils-mingw-w64-x86-64 p7zip-full msitools libxml2-utils)"
done
unzip -q "$zip" -d "$work" || fail "cannot unzip $zip"
app=$(echo "$work"/*)

# windows_setting NAME NAMESPACE: the text of the setting NAME of that namespace in $manifest's
# assembly/application/windowsSettings (asm.v1, asm.v3), where Windows looks for it.
ws2005=http://schemas.microsoft.com/SMI/2005/WindowsSettings
ws2016=http://schemas.microsoft.com/SMI/2016/WindowsSettings
windows_setting() {
    local path="/*[local-name()='assembly' and namespace-uri()='urn:schemas-microsoft-com:asm.v1']"
    path+="/*[local-name()='application' and namespace-uri()='urn:schemas-microsoft-com:asm.v3']"
    path+="/*[local-name()='windowsSettings' and namespace-uri()='urn:schemas-microsoft-com:asm.v3']"
    path+="/*[local-name()='$1' and namespace-uri()='$2']"
    xmllint --xpath "string($path)" - <<<"$manifest" 2>/dev/null
}

declare -A subsystem=([vorl-panel]=2 [vorl-trend]=2 [vorl-panel-demo]=2 [vorl]=3 [vorl-sim]=3)
shopt -s nullglob
exes=("$app"/*.exe)
[ ${#exes[@]} -eq ${#subsystem[@]} ] || fail "the zip holds ${#exes[@]} programs, not the ${#subsystem[@]} this check knows"
for exe in "${exes[@]}"; do
    name=$(basename "$exe" .exe)
    [ -n "${subsystem[$name]:-}" ] || fail "$name.exe is a program this check does not know"
    rm -f "$work/icon.ico"
    wrestool -x --type=group_icon --name=IDI_ICON1 "$exe" -o "$work/icon.ico" 2>/dev/null && [ -s "$work/icon.ico" ] ||
        fail "$name.exe has no icon group IDI_ICON1"
    sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | paste -sd' ')
    [ "$sizes" = "16 20 24 32 40 48 64 256" ] || fail "$name.exe's icon has the sizes '$sizes'"
    info=$(wrestool -x --raw --type=version "$exe" | x86_64-w64-mingw32-strings -el | paste -sd'|')
    for pair in "ProductName|VORL panel" "FileVersion|$version" "ProductVersion|$version" "OriginalFilename|$name.exe" \
                "InternalName|$name"; do
        [[ "|$info|" == *"|$pair|"* ]] || fail "$name.exe's VERSIONINFO lacks $pair: $info"
    done
    [[ "$info" =~ \|FileDescription\|[^|]+ ]] || fail "$name.exe's VERSIONINFO has no FileDescription: $info"
    [[ "$info" =~ \|LegalCopyright\|[^|]*GPL-3\.0-or-later ]] || fail "$name.exe's LegalCopyright names no licence: $info"
    manifest=$(wrestool -x --raw --type=24 --name=1 "$exe" | tr -d '\r')
    grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "$name.exe's manifest does not ask for asInvoker"
    for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
              1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
        grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest" || fail "$name.exe's manifest lacks supportedOS {$os}"
    done
    # Windows refuses to start a program whose manifest is not well-formed XML, and reads
    # these settings only where they are named here: per-monitor v2 where Windows knows it,
    # per-monitor before; paths past MAX_PATH.
    xmllint --noout - <<<"$manifest" 2>"$work/xmllint.err" || fail "$name.exe's manifest is not well-formed: $(head -n 2 "$work/xmllint.err")"
    for entry in "dpiAware|$ws2005|true/pm" "dpiAwareness|$ws2016|PerMonitorV2, PerMonitor" "longPathAware|$ws2016|true"; do
        IFS='|' read -r setting namespace want <<<"$entry"
        found=$(windows_setting "$setting" "$namespace")
        [ "$found" = "$want" ] || fail "$name.exe's manifest gives $setting ($namespace) as '$found', not '$want'"
    done
    found=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '$1 == "Subsystem" { print $2 + 0 }')
    [ "$found" = "${subsystem[$name]}" ] || fail "$name.exe has subsystem $found, not ${subsystem[$name]}"
done
echo "OK: ${#exes[@]} programs with icon (8 sizes), VERSIONINFO $version and manifest; vorl-panel, vorl-trend and vorl-panel-demo are GUI programs, vorl and vorl-sim console programs"

# version_info FILE: its VERSIONINFO's strings as |key|value|... .
version_info() { wrestool -x --raw --type=version "$1" | x86_64-w64-mingw32-strings -el | paste -sd'|'; }
setup=${zip%.zip}-setup.exe
msi=${zip%.zip}.msi
info=$(version_info "$setup")
for pair in "ProductName|VORL panel" "FileVersion|$version" "ProductVersion|$version" \
            "OriginalFilename|$(basename "$setup")"; do
    [[ "|$info|" == *"|$pair|"* ]] || fail "setup.exe's VERSIONINFO lacks $pair: $info"
done
for key in CompanyName FileDescription; do
    [[ "$info" =~ \|$key\|[^|]+ ]] || fail "setup.exe's VERSIONINFO has no $key: $info"
done
[[ "$info" =~ \|LegalCopyright\|[^|]*GPL-3\.0-or-later ]] || fail "setup.exe's LegalCopyright names no licence: $info"
# The wizard's side picture and header, as makensis packed them (7-Zip reads NSIS archives).
7z x -y -o"$work/setup" "$setup" '$PLUGINSDIR/modern-wizard.bmp' '$PLUGINSDIR/modern-header.bmp' >/dev/null 2>&1 ||
    fail "7z cannot read the wizard's pictures from setup.exe"
cmp -s "$work/setup/\$PLUGINSDIR/modern-wizard.bmp" "$root/windows/installer/wizard.bmp" ||
    fail "setup.exe's wizard picture is not windows/installer/wizard.bmp"
cmp -s "$work/setup/\$PLUGINSDIR/modern-header.bmp" "$root/windows/installer/header.bmp" ||
    fail "setup.exe's header picture is not windows/installer/header.bmp"
icon=$(msiinfo export "$msi" Property | tr -d '\r' | awk '$1 == "ARPPRODUCTICON" { print $2 }')
[ -n "$icon" ] || fail "the MSI sets no ARPPRODUCTICON"
msiinfo extract "$msi" "Icon.$icon" >"$work/msi-icon" 2>/dev/null || fail "the MSI has no icon $icon"
cmp -s "$work/msi-icon" "$root/resources/icons/vorl-panel.ico" || fail "the MSI's icon $icon is not resources/icons/vorl-panel.ico"
# The MSI's File table: the programs and DLLs with their file versions (wixl writes none), so
# that Windows Installer replaces them by version; the runtime DLLs that carry none, and the
# other files, unversioned. And Add/Remove offers Repair.
files=" $(msiinfo export "$msi" File | tr -d '\r' | tail -n +4 | awk -F'\t' '{ n = split($3, name, "|"); print name[n] "=" $5 }' | paste -sd' ') "
for pair in "vorl-panel.exe=$version.0" "vorl-trend.exe=$version.0" "vorl.exe=$version.0" "vorl-sim.exe=$version.0" \
            "vorl-panel-demo.exe=$version.0" "Qt5Core.dll=5.15.8.0" "Qt5Gui.dll=5.15.8.0" "Qt5Widgets.dll=5.15.8.0" \
            "Qt5SerialPort.dll=5.15.8.0" "qwindows.dll=5.15.8.0" "qwindowsvistastyle.dll=5.15.8.0" \
            "libwinpthread-1.dll=1.0.0.0" "libstdc++-6.dll=" "libgcc_s_seh-1.dll=" "README-windows.txt=" "LICENSE.txt="; do
    [[ "$files" == *" $pair "* ]] || fail "the MSI's File table lacks $pair: $files"
done
hashed=$(msiinfo export "$msi" MsiFileHash | tr -d '\r' | tail -n +4 | cut -f1 | paste -sd' ')
versioned=$(msiinfo export "$msi" File | tr -d '\r' | tail -n +4 | awk -F'\t' '$5 != "" { print $1 }')
for id in $versioned; do
    [[ " $hashed " != *" $id "* ]] || fail "the MSI keeps a hash for the versioned file $id"
done
! msiinfo export "$msi" Property | tr -d '\r' | grep -q '^ARPNOREPAIR' || fail "the MSI hides Repair (ARPNOREPAIR)"
echo "OK: setup.exe has VERSIONINFO $version and the wizard's own pictures; the MSI's Add/Remove icon is vorl-panel.ico, its File table gives the programs $version.0 and the Qt DLLs 5.15.8.0, and Add/Remove offers Repair"
