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
exec wine "$@"
