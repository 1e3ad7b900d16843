#!/usr/bin/env bash
# Runs COMMAND where Qt's port enumeration sees none of this machine's serial ports: in a
# private mount namespace with an empty /sys/class/tty. Qt 5.15 opens every ttyS* of the 8250
# driver to probe it (which toggles DTR and RTS), and a shipped program lists the system's
# ports; neither may reach a real port from the test suite.
#   without_ports.sh COMMAND [ARG...]   COMMAND's exit status; 77, with the reason on standard
#                                      error, when no such namespace can be made here
set -uo pipefail
export LC_ALL=C.UTF-8
[ $# -gt 0 ] || { echo "usage: without_ports.sh COMMAND [ARG...]" >&2; exit 2; }
# As root a mount namespace of its own; otherwise inside a user namespace (-r), where this
# user may mount over /sys/class/tty in the private copy of the tree.
# Propagation is left as it is and /sys made private inside, so nothing mounted there reaches
# the machine: unshare's own "make / private" fails where / is no mount point (a chroot).
if [ "$(id -u)" -eq 0 ]; then namespace=(unshare -m --propagation unchanged); else namespace=(unshare -rm --propagation unchanged); fi
hide='mount --make-rprivate /sys && mount -t tmpfs none /sys/class/tty'
command -v unshare >/dev/null || { echo "SKIP: unshare is not installed, so the machine's ports cannot be hidden" >&2; exit 77; }
probe=$("${namespace[@]}" sh -c "$hide && ls -A /sys/class/tty" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$probe" ]; then
    echo "SKIP: no private mount namespace with an empty /sys/class/tty here (${probe:-status $status}), so the machine's ports cannot be hidden" >&2
    exit 77
fi
# The empty folder is seen by COMMAND alone. Under -r COMMAND is root of its namespace only,
# with the caller's rights on everything outside it.
exec "${namespace[@]}" sh -c "$hide"' && exec "$@"' without_ports "$@"
