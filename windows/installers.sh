#!/usr/bin/env bash
# The two installers of the folder pack.sh made, into BUILD_DIR:
#   vorl-panel-VERSION-win64-setup.exe   NSIS through CPack (installer/CMakeLists.txt): a
#                                        wizard with the GPL, for people installing by hand;
#   vorl-panel-VERSION-win64.msi         wixl (installer/vorl-panel.wxs): for deployment.
# Both are signed by sign.sh when a certificate is given (VORL_SIGN_CERT, VORL_SIGN_KEY).
#   installers.sh BUILD_DIR FOLDER VERSION [KINDS]
# VERSION is what Add/Remove Programs shows; the tests build one with another version to
# try an upgrade. KINDS is "nsis msi" (both, the default), "nsis" or "msi". The publisher is
# VORL_VENDOR, else BUILD_DIR's VORL_AUTHOR, else "VORL panel developers".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pe_imports.sh"
usage="usage: installers.sh BUILD_DIR FOLDER VERSION [KINDS]"
build=${1:?$usage}
folder=${2:?$usage}
version=${3:?$usage}
kinds=${4:-nsis msi}
mkdir -p "$build" && build=$(cd "$build" && pwd)
folder=$(cd "$folder" && pwd)
fail() { echo "installers.sh: $*" >&2; exit 1; }
for tool in makensis wixl wixl-heat msibuild msiinfo wrestool x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || fail "$tool is missing: apt-get install nsis wixl msitools icoutils g++-mingw-w64-x86-64-posix"
done
vendor=${VORL_VENDOR:-}
[ -n "$vendor" ] || [ ! -f "$build/CMakeCache.txt" ] ||
    vendor=$(sed -n 's/^VORL_AUTHOR:STRING=//p' "$build/CMakeCache.txt")
vendor=${vendor:-VORL panel developers}
made=()

# NSIS: a project of its own that installs the folder, packed by cpack with the script
# installer/NSIS.template.in.
if [[ " $kinds " == *" nsis "* ]]; then
    setup=$build/vorl-panel-$version-win64-setup.exe
    nsis=$build/installer-nsis-$version
    rm -rf "$nsis" "$setup"
    # The plugins setup.exe unpacks and loads (its pages, the Start-menu page) are PE files
    # too: when signing, signed copies of makensis' own take their place.
    plugins=
    if [ -n "${VORL_SIGN_CERT:-}" ] && [ -n "${VORL_SIGN_KEY:-}" ]; then
        nsisdir=$(makensis -HDRINFO | tr ',' '\n' | sed -n 's/^ *NSISDIR=//p' | head -n 1)
        [ -d "$nsisdir/Plugins/amd64-unicode" ] || fail "no NSIS plugins in '$nsisdir/Plugins/amd64-unicode'"
        plugins=$nsis/plugins
        mkdir -p "$plugins"
        cp "$nsisdir/Plugins/amd64-unicode/"*.dll "$plugins/"
        "$here/sign.sh" "$plugins"/*.dll
    fi
    cmake -S "$here/installer" -B "$nsis" -DPACK_DIR="$folder" -DVORL_VERSION="$version" -DVORL_VENDOR="$vendor" \
        -DVORL_NSIS_PLUGINS="$plugins" >/dev/null
    (cd "$nsis" && cpack -G NSIS >"$nsis/cpack.log" 2>&1) || { tail -n 30 "$nsis/cpack.log" >&2; fail "cpack -G NSIS failed (log: $nsis/cpack.log)"; }
    mv "$nsis/vorl-panel-$version-win64-setup.exe" "$setup"
    "$here/sign.sh" "$setup"
    made+=("$setup ($(du -h "$setup" | cut -f1))")
fi

# MSI: wixl-heat lists the folder; wixl wants Source paths relative, so it runs beside it.
if [[ " $kinds " == *" msi "* ]]; then
    msi=$build/vorl-panel-$version-win64.msi
    rm -f "$msi"
    parent=$(dirname "$folder")
    name=$(basename "$folder")
    (cd "$parent" && find "$name" -type f | LC_ALL=C sort |
         wixl-heat -p "$name/" --directory-ref INSTALLDIR --component-group CG.files --var var.SourceDir --win64 \
             >"$build/vorl-panel-files.wxs") || fail "wixl-heat failed"
    # The MSI's upgrade range ends below the next patch version.
    next=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")
    icon=$(realpath --relative-to="$parent" "$here/../resources/icons/vorl-panel.ico")
    # The custom actions for the folders made above the installation's, in the Binary table.
    actions=$build/vorl-msi-folders.dll
    x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -shared -static -s -o "$actions" \
        "$here/installer/made_folders.cpp" -lmsi || fail "cannot build $actions"
    "$here/sign.sh" "$actions"
    actions=$(realpath --relative-to="$parent" "$actions")
    (cd "$parent" && wixl -a x64 -D SourceDir="$name" -D Win64=yes -D Version="$version" -D Vendor="$vendor" \
         -D NextVersion="$next" -D IconFile="$icon" -D MadeFoldersDll="$actions" \
         -o "$msi" "$here/installer/vorl-panel.wxs" "$build/vorl-panel-files.wxs") || fail "wixl failed"
    # wixl writes no version into the File table: the programs and DLLs would be unversioned
    # files to Windows Installer, replaced by date and hash instead of by version. Each PE file
    # gets its VERSIONINFO's file version, and loses the hash kept for unversioned files only.
    query=
    while IFS=$'\t' read -r id long; do
        [[ "${long,,}" == *.exe || "${long,,}" == *.dll ]] || continue
        source=$(find "$folder" -type f -name "$long" -print -quit)
        [ -n "$source" ] || fail "the MSI's file $long is not in $folder"
        fileversion=$(pe_file_version "$source")
        [ -n "$fileversion" ] || continue
        query+="UPDATE \`File\` SET \`Version\` = '$fileversion' WHERE \`File\` = '$id';"
        query+="DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$id';"
    done < <(msiinfo export "$msi" File | tr -d '\r' | tail -n +4 | awk -F'\t' '{ n = split($3, name, "|"); print $1 "\t" name[n] }')
    if [ -n "$query" ]; then msibuild "$msi" -q "$query" || fail "msibuild cannot write the File table's versions"; fi
    "$here/sign.sh" "$msi"
    made+=("$msi ($(du -h "$msi" | cut -f1))")
fi
[ ${#made[@]} -gt 0 ] || fail "no installer of the kinds '$kinds' (nsis, msi)"
echo "Installers: $(printf '%s, ' "${made[@]}" | sed 's/, $//')"
