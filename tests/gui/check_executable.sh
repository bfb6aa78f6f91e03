#!/usr/bin/env bash
# The shipped executable: a Windows GUI program (no console), no resources
# (no manifest, icon or version block), and safe to start from a folder that
# others can write to, such as Downloads:
#  - it imports only KnownDLLs, which Windows always takes from the system
#    folder (any other DLL would first be looked for beside the executable);
#  - nothing is delay-loaded (a delay-loaded DLL is searched for later, the
#    same way);
#  - it can be loaded at a random address (relocations, DYNAMIC_BASE,
#    HIGH_ENTROPY_VA) and never runs code from data pages (NX_COMPAT).
#   check_executable.sh OBJDUMP korvanta-setup.exe
set -u
objdump=$1
exe=$2
name=$(basename "$exe")
headers=$("$objdump" -p "$exe") || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]' <<<"$headers"; then
  fail "subsystem is not Windows GUI: $(grep '^Subsystem' <<<"$headers")"
fi

# "Entry N <address> <size> <name>" of the data directory; empty when absent.
directory() { grep -E "^Entry [0-9a-f] [0-9a-f]+ [0-9a-f]+ $1" <<<"$headers" | awk '{print $3, $4}'; }
empty="0000000000000000 00000000"
resources=$(directory 'Resource Directory')
if [ -n "$resources" ] && [ "$resources" != "$empty" ]; then
  fail "the executable carries resources: $resources"
fi
if "$objdump" -h "$exe" | grep -q '\.rsrc'; then
  fail "the executable has a .rsrc section"
fi
delay=$(directory 'Delay Import Directory')
if [ -z "$delay" ] || [ "$delay" != "$empty" ]; then
  fail "the delay-import directory is not empty: ${delay:-missing}"
fi
relocations=$(directory 'Base Relocation Directory')
if [ -z "$relocations" ] || [ "$(awk '{print $2}' <<<"$relocations")" = 00000000 ]; then
  fail "no base relocations: the executable cannot be moved to a random address"
fi

characteristics=$(grep -E '^DllCharacteristics' <<<"$headers" | awk '{print $2}')
if [ -z "$characteristics" ]; then
  fail "no DllCharacteristics in the headers"
else
  for flag in HIGH_ENTROPY_VA:0x0020 DYNAMIC_BASE:0x0040 NX_COMPAT:0x0100; do
    if [ $((16#$characteristics & ${flag#*:})) -eq 0 ]; then
      fail "${flag%%:*} is not set (DllCharacteristics $characteristics)"
    fi
  done
fi

# Windows' KnownDLLs: loaded from the system folder whatever lies elsewhere.
known=(advapi32 clbcatq combase comdlg32 coml2 gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt normaliz nsi
       ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32)
imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print $3}')
[ -n "$imports" ] || fail "no import table found"
while read -r dll; do
  [ -n "$dll" ] || continue
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
  ok=0
  for k in "${known[@]}"; do [ "$lower" = "$k.dll" ] && ok=1; done
  [ "$ok" -eq 1 ] || fail "imports $dll, which is no KnownDLL: Windows would look for it beside the executable first"
done <<<"$imports"

echo "imports: $(tr '\n' ' ' <<<"$imports")"
echo "DllCharacteristics: $characteristics; delay imports: ${delay:-missing}; relocations: ${relocations:-missing}"
[ "$failed" -eq 0 ] && echo "$name: GUI subsystem, no resources, KnownDLLs only, nothing delay-loaded, ASLR and NX"
exit "$failed"
