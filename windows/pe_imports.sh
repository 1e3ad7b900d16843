# Shared by the packer, the installers and their tests: what a Windows program or DLL imports,
# and its version.
# pe_imports FILE: the DLL names in FILE's import table, one a line, in lower case.
pe_imports() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r' | tr '[:upper:]' '[:lower:]'
}

# is_system_dll NAME: true for a DLL that Windows itself provides (windows/system-dlls.txt).
is_system_dll() {
    case "$1" in api-ms-win-* | ext-ms-win-*) return 0 ;; esac
    grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/system-dlls.txt" | grep -qixF "$1"
}

# pe_file_version FILE: the file version of FILE's VERSIONINFO (its fixed part, A.B.C.D), empty
# when it has none.
pe_file_version() {
    wrestool -x --raw --type=version "$1" 2>/dev/null | od -An -v -tx1 | tr -s ' \n' '  ' | awk '
        function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
        { for (i = 1; i + 15 <= NF; i++) if ($i == "bd" && $(i + 1) == "04" && $(i + 2) == "ef" && $(i + 3) == "fe") {
              ms = hex($(i + 11) $(i + 10) $(i + 9) $(i + 8)); ls = hex($(i + 15) $(i + 14) $(i + 13) $(i + 12))
              printf "%d.%d.%d.%d\n", int(ms / 65536), ms % 65536, int(ls / 65536), ls % 65536; exit } }'
}
