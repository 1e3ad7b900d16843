# Shared by the packer and its test: what a Windows program or DLL imports.
# pe_imports FILE: the DLL names in FILE's import table, one a line, in lower case.
pe_imports() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r' | tr '[:upper:]' '[:lower:]'
}

# is_system_dll NAME: true for a DLL that Windows itself provides (windows/system-dlls.txt).
is_system_dll() {
    case "$1" in api-ms-win-* | ext-ms-win-*) return 0 ;; esac
    grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/system-dlls.txt" | grep -qixF "$1"
}
