#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in, once per test run:
#   wine-prefix.sh PREFIX        make it (again) and start its wineserver
#   wine-prefix.sh --stop PREFIX end the wineserver of that prefix
# Wine's own output goes to PREFIX.log: the prefix's background processes would
# otherwise hold the caller's output pipe open.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--stop" ]; then
  WINEPREFIX=$2 wineserver -k >/dev/null 2>&1 || true
  exit 0
fi

prefix=$1
log="$prefix.log"
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# A stale server of an earlier run would keep the old prefix alive.
wineserver -k >/dev/null 2>&1 || true
case "$prefix" in
  */wineprefix*) rm -rf "$prefix" ;;
  *) echo "wine-prefix.sh: refusing to recreate $prefix (name must contain 'wineprefix')" >&2; exit 2 ;;
esac
mkdir -p "$prefix"
: >"$log"

# wineboot -i hangs while a persistent wineserver runs, so it comes first.
timeout 300 wineboot -i >>"$log" 2>&1 </dev/null
timeout 60 wineserver -w >>"$log" 2>&1 || true

# A user whose name holds an umlaut and a blank: every temp path of the tests
# goes through it. Wine ignores the host's TEMP, so it is set in the registry.
tempdir='C:\users\Jürgen Müller\AppData\Local\Temp'
mkdir -p "$prefix/drive_c/users/Jürgen Müller/AppData/Local/Temp"
regfile=$(mktemp)
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Environment]\r\n'
  printf '"TEMP"="%s"\r\n' "${tempdir//\\/\\\\}"
  printf '"TMP"="%s"\r\n' "${tempdir//\\/\\\\}"
  printf '\r\n'
} | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$regfile"
cp "$regfile" "$prefix/drive_c/korvanta-env.reg"
rm -f "$regfile"
timeout 120 wine regedit /S 'C:\korvanta-env.reg' >>"$log" 2>&1 </dev/null

# Further pieces (test CA, fonts, browser recorder) live beside this script.
# KORVANTA_PREFIX_SKIP names pieces to leave out (e.g. "30-browser" so that a
# demo with a display opens the host's real browser).
for piece in "$here"/wine-prefix.d/*.sh; do
  [ -e "$piece" ] || continue
  case " ${KORVANTA_PREFIX_SKIP:-} " in *" $(basename "$piece" .sh) "*) continue ;; esac
  # shellcheck source=/dev/null
  . "$piece"
done

timeout 60 wineserver -w >>"$log" 2>&1 || true
# From here on one persistent server keeps every test's Wine start fast.
wineserver -p >>"$log" 2>&1 </dev/null
# Start the prefix's background processes now, with their output in the log:
# started later by a test, they would inherit and hold ctest's output pipe.
timeout 120 wine cmd /c exit >>"$log" 2>&1 </dev/null
echo "wine prefix ready: $prefix"
