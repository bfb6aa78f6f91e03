#!/usr/bin/env bash
# Runs a Windows test executable under Wine in the given prefix:
#   wine-run.sh PREFIX program.exe [args...]
# The prefix is made once per test run by tools/wine-prefix.sh, never here, so
# that tests started side by side do not race to create it.
set -u
prefix=$1
shift
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine-run.sh: no Wine prefix at $prefix; make it with: tools/wine-prefix.sh $prefix" >&2
  exit 2
fi
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Not exec'd: a program that dies before its buffered output is written, or a
# wine that cannot start it, would otherwise fail with no word at all. A
# signal from ctest's time limit is passed on to wine.
wine "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  rc=$?
  # wait returns early (above 128) when a trapped signal arrives.
  kill -0 "$child" 2>/dev/null || break
done
if [ "$rc" -ne 0 ]; then
  echo "wine-run.sh: $(basename "$1") ended with exit status $rc" >&2
fi
exit "$rc"
