#!/usr/bin/env bash
# The shipped systemd template unit: systemd-analyze verifies an instance of it, with the built
# vorl in place of /usr/bin/vorl, and the command line it runs is one vorl accepts. It runs as
# the user the package's sysusers.d file beside it makes, not root, in the dialout group.
#   check_systemd_unit.sh UNIT BIN_DIR     exit 77 (a skip) without systemd-analyze
set -euo pipefail
export LC_ALL=C.UTF-8
unit=${1:?usage: check_systemd_unit.sh UNIT BIN_DIR}
bin=$(realpath "${2:?usage: check_systemd_unit.sh UNIT BIN_DIR}")
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: the unit is not verified" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#/usr/bin/vorl #$bin/vorl #" "$unit" >"$work/vorl-record@.service"
grep -q "^ExecStart=$bin/vorl " "$work/vorl-record@.service" || { echo "FAIL: no ExecStart of /usr/bin/vorl" >&2; exit 1; }
if ! systemd-analyze verify --man=no "$work/vorl-record@A12345.service" >"$work/out" 2>&1 || [ -s "$work/out" ]; then
    echo "FAIL: systemd-analyze verify:" >&2
    cat "$work/out" >&2
    exit 1
fi
# The instance's command, with its options checked by vorl itself (--help stops before any port).
command=$(sed -n 's/^ExecStart=//p' "$work/vorl-record@.service" | sed 's/%I/A12345/g')
# shellcheck disable=SC2086 # the unit's words, as systemd splits them
$command --help >"$work/help" || { echo "FAIL: vorl refuses the unit's command line: $command" >&2; exit 1; }
grep -q -- "--metrics" "$work/help" || { echo "FAIL: vorl record --help does not know --metrics" >&2; exit 1; }
# Its user: not root, made by vorl-panel.sysusers (systemd-sysusers into a scratch root), with
# dialout among its groups and the state folder its home.
user=$(sed -n 's/^User=//p' "$unit")
[ -n "$user" ] && [ "$user" != root ] || { echo "FAIL: the unit runs as root (User=$user)" >&2; exit 1; }
grep -qx 'SupplementaryGroups=dialout' "$unit" || { echo "FAIL: the unit is not in the dialout group" >&2; exit 1; }
grep -q '^StateDirectory=vorl ' "$unit" || { echo "FAIL: the unit has no StateDirectory vorl" >&2; exit 1; }
sysusers=$(dirname "$unit")/vorl-panel.sysusers
if command -v systemd-sysusers >/dev/null; then
    mkdir -p "$work/root/etc"
    systemd-sysusers --root="$work/root" "$sysusers" >"$work/sysusers" 2>&1 || { echo "FAIL: systemd-sysusers:" >&2; cat "$work/sysusers" >&2; exit 1; }
    grep -q "^$user:x:[0-9]*:[0-9]*:[^:]*:/var/lib/vorl:" "$work/root/etc/passwd" \
        || { echo "FAIL: $sysusers makes no user $user with home /var/lib/vorl" >&2; cat "$work/root/etc/passwd" >&2; exit 1; }
    grep -Eq "^dialout:x:[0-9]+:(.*,)?$user(,|$)" "$work/root/etc/group" \
        || { echo "FAIL: $sysusers does not put $user in dialout" >&2; exit 1; }
else
    grep -q "^u $user " "$sysusers" && grep -q "^m $user dialout$" "$sysusers" \
        || { echo "FAIL: $sysusers makes no user $user in dialout" >&2; exit 1; }
fi
echo "vorl-record@.service verifies, runs as $user; its command line is accepted: $command"
