#!/usr/bin/env bash
# The shipped executable: a Windows GUI program (no console), no resources
# (no manifest, icon or version block), and nothing imported but Windows' own
# DLLs, so that it runs alone on a clean PC.
#   check_executable.sh OBJDUMP korvanta-setup.exe
set -u
objdump=$1
exe=$2
headers=$("$objdump" -p "$exe") || exit 1
failed=0
if ! grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]' <<<"$headers"; then
  echo "FAIL: subsystem is not Windows GUI:"; grep '^Subsystem' <<<"$headers"; failed=1
fi
resources=$(grep -E 'Resource Directory' <<<"$headers" | awk '{print $3, $4}')
if [ -n "$resources" ] && [ "$resources" != "0000000000000000 00000000" ]; then
  echo "FAIL: the executable carries resources: $resources"; failed=1
fi
if "$objdump" -h "$exe" | grep -q '\.rsrc'; then
  echo "FAIL: the executable has a .rsrc section"; failed=1
fi
system='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|crypt32|winhttp|ws2_32|msvcrt|bcrypt|secur32|shlwapi|api-ms-win-[a-z0-9-]+)\.dll$'
while read -r dll; do
  if ! grep -Eiq "$system" <<<"$dll"; then
    echo "FAIL: imports $dll, which a clean Windows does not have"; failed=1
  fi
done < <(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print $3}')
echo "imports: $(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print $3}' | tr '\n' ' ')"
[ "$failed" -eq 0 ] && echo "korvanta-setup.exe: GUI subsystem, no resources, system DLLs only"
exit "$failed"
