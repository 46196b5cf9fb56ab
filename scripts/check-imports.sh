#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that does not ship with Windows (the compiler's
# runtimes, winpthread, or any library of ours): the player gets one file and nothing beside it.
#   check-imports.sh OBJDUMP program.exe
set -euo pipefail
objdump="$1"
exe="$2"

# Windows' own libraries the launcher may use; the C runtime is msvcrt or the universal one.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|ws2_32|crypt32|bcrypt|secur32|winhttp|wldap32|normaliz|iphlpapi|userenv|version|dwmapi|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ ${#dlls[@]} -gt 0 ] || {
  echo "$exe: no imports found (not a PE file?)" >&2
  exit 1
}
bad=0
for dll in "${dlls[@]}"; do
  if [[ "${dll,,}" =~ $allowed ]]; then
    echo "ok   $dll"
  else
    echo "BAD  $dll (does not ship with Windows)"
    bad=1
  fi
done
exit $bad
