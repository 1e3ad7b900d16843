#!/usr/bin/env bash
# Signs each FILE in place (programs, DLLs, plugins, installers, the NSIS uninstaller) with
# Authenticode when VORL_SIGN_CERT and VORL_SIGN_KEY name a PEM certificate and its key; with
# VORL_SIGN_TIMESTAMP_URL, with an RFC 3161 time stamp from that server too, so that the
# signature stays valid after the certificate expires. Without a certificate it does
# nothing and succeeds.
# A file that already carries a signature (its maker's) is left as it is: signing again would
# replace the maker's signature, and each file is to be signed once.
#   sign.sh FILE...
set -euo pipefail
[ -n "${VORL_SIGN_CERT:-}" ] && [ -n "${VORL_SIGN_KEY:-}" ] || exit 0
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing: apt-get install osslsigncode" >&2; exit 1; }
args=(-certs "$VORL_SIGN_CERT" -key "$VORL_SIGN_KEY" -h sha256 -n "VORL panel")
[ -z "${VORL_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$VORL_SIGN_TIMESTAMP_URL")
for file in "$@"; do
    if osslsigncode extract-signature -in "$file" -out "$file.sig" >/dev/null 2>&1; then
        rm -f "$file.sig"
        echo "Already signed, left as it is: $file"
        continue
    fi
    rm -f "$file.sig"
    osslsigncode sign "${args[@]}" -in "$file" -out "$file.signed" >/dev/null ||
        { rm -f "$file.signed"; echo "sign.sh: signing $file failed" >&2; exit 1; }
    mv "$file.signed" "$file"
    echo "Signed $file"
done
