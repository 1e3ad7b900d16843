#!/usr/bin/env bash
# The Debian package's contents and lintian's verdict.
#   check_package.sh DEB PROGRAMS
# DEB: the vorl-panel_*.deb; PROGRAMS: the list of programs it must ship (packaging/programs),
# exactly those in /usr/bin. Also: the desktop entry and icon, a machine-readable copyright
# naming GPL-3.0-or-later and the font's OFL-1.1, the Debian changelog as gzip -9n makes it, a
# manual page for each program,
# Depends worked out from the libraries linked, every file root's, nothing outside /usr.
# lintian: no errors; its warnings are printed.
set -uo pipefail
export LC_ALL=C.UTF-8 # whatever the caller's locale: the tools' output and the programs' texts alike
deb=${1:?usage: check_package.sh DEB PROGRAMS}
list=${2:?usage: check_package.sh DEB PROGRAMS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dpkg-deb -I "$deb" >"$work/info" || { echo "FAIL: dpkg-deb cannot read $deb"; exit 1; }
dpkg-deb -c "$deb" >"$work/contents" || { echo "FAIL: dpkg-deb cannot list $deb"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = vorl-panel ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Version)" =~ ^[0-9][0-9.]*-[0-9]+$ ]] || fail "Version '$(field Version)' is not upstream-revision"
[[ "$(field Maintainer)" =~ \<.+@.+\> ]] || fail "Maintainer '$(field Maintainer)' has no address"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt5core5a libqt5gui5 libqt5widgets5 libqt5serialport5; do
    [[ ", $depends" == *", $lib ("* ]] || fail "Depends lacks $lib: $depends"
done

# Paths as "mode owner path" (links keep their target in the path column).
awk '{ p = $6; for (i = 7; i <= NF; i++) p = p " " $i; print $1, $2, p }' "$work/contents" >"$work/files"
awk '$2 != "root/root" { print }' "$work/files" | grep . && fail "files not owned by root/root"
awk '{ print $3 }' "$work/files" | grep -v '^\./usr\(/\|$\)' | grep -v '^\./$' && fail "files outside /usr"

expected=$(grep -v '^\s*#' "$list" | grep -v '^\s*$' | sort)
shipped=$(awk '$3 ~ /^\.\/usr\/bin\/[^/]+$/ { sub(/^\.\/usr\/bin\//, "", $3); print $3 }' "$work/files" | sort)
[ "$shipped" = "$expected" ] || fail "programs in /usr/bin: $(echo $shipped); expected: $(echo $expected)"
for program in $expected; do
    grep -q "^-rwxr-xr-x root/root \./usr/bin/$program$" "$work/files" || fail "/usr/bin/$program is not an executable file"
    grep -q "^-rw-r--r-- root/root \./usr/share/man/man1/$program\.1\.gz$" "$work/files" || fail "no manual page for $program"
done
for f in usr/share/applications/vorl-panel.desktop usr/share/icons/hicolor/scalable/apps/vorl-panel.svg \
         usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vorl-panel.png \
         usr/share/doc/vorl-panel/copyright usr/share/doc/vorl-panel/changelog.Debian.gz \
         usr/lib/systemd/system/vorl-record@.service usr/share/doc/vorl-panel/examples/99-vorl-record.rules \
         usr/share/vorl-panel/prometheus/vorl.rules.yml usr/share/vorl-panel/prometheus/vorl.rules.test.yml \
         usr/lib/sysusers.d/vorl-panel.conf; do
    grep -q "^-rw-r--r-- root/root \./$f$" "$work/files" || fail "no $f (mode 644)"
done
grep -E '\.(a|h|la|so)$' "$work/files" && fail "build files in the package"

# The recorder's user is made on install, from the sysusers.d file the package ships.
dpkg-deb -e "$deb" "$work/control"
grep -q '^ *systemd-sysusers vorl-panel\.conf$' "$work/control/postinst" 2>/dev/null \
    || fail "postinst does not make the recorder's user (systemd-sysusers vorl-panel.conf)"

dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/vorl-panel
copyright=$doc/copyright
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "copyright is not machine-readable (DEP-5)"
for licence in GPL-3.0-or-later OFL-1.1; do
    grep -qx "License: $licence" "$copyright" || fail "copyright names no licence $licence"
    # Each licence used is given once as a paragraph of its own, with its text.
    [ "$(grep -cx "License: $licence" "$copyright")" -ge 2 ] || fail "copyright has no text for $licence"
done
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "copyright does not point to the GPL's text"

changelog=$doc/changelog.Debian.gz
# gzip -n: no file name (flag byte 3 bit 3) and no time stamp (bytes 4-7).
header=$(od -An -tx1 -N8 "$changelog" | tr -d ' \n')
[ "${header:0:6}" = 1f8b08 ] || fail "changelog.Debian.gz is not gzip"
[ $((0x${header:6:2} & 8)) -eq 0 ] || fail "changelog.Debian.gz keeps a file name (gzip without -n)"
[ "${header:8:8}" = 00000000 ] || fail "changelog.Debian.gz keeps a time stamp (gzip without -n)"
first=$(gzip -dc "$changelog" | head -n1)
[[ "$first" == "vorl-panel ($(field Version)) "* ]] || fail "changelog's first entry is not this version: $first"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/vorl-panel.desktop" || fail "the desktop entry does not validate"
else
    fail "desktop-file-validate is not installed"
fi
grep -qx 'Exec=vorl-panel' "$work/root/usr/share/applications/vorl-panel.desktop" || fail "the desktop entry does not start vorl-panel"

if command -v lintian >/dev/null; then
    # Run as root in containers; lintian says so on standard error.
    lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>"$work/lintian.err"
    grep '^E:' "$work/lintian" && fail "lintian reports errors"
    grep '^W:' "$work/lintian" | sed 's/^/lintian /'
else
    fail "lintian is not installed"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures problem(s) in $deb"
    exit 1
fi
echo "OK: $deb ($(echo $expected)), Depends: $depends"
