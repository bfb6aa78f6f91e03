#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix:
#   wine-run.sh [--test] PREFIX program.exe [args...]
# The prefix is made once per test run by tools/wine-prefix.sh, never here, so
# that tests started side by side do not race to create it.
#
# --test (how ctest starts the test executables): the program's output goes
# to a file and is printed when it ends. A program that ends with a non-zero
# status before writing a single byte never reached its main() (every test
# executable first prints the line "Running main() ..."): under load, Wine
# now and then fails a start like that, silently. It is then started once
# more, and the output says so. A program that truly fails fails again.
set -u
test_mode=0
if [ "${1:-}" = "--test" ]; then
  test_mode=1
  shift
fi
prefix=$1
shift
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine-run.sh: no Wine prefix at $prefix; make it with: tools/wine-prefix.sh $prefix" >&2
  exit 2
fi
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

out=
if [ "$test_mode" = 1 ]; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
fi

# Not exec'd, so that the status can be named; a signal from ctest's time
# limit is passed on to wine.
child=
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null' TERM INT HUP
run_once() {
  if [ -n "$out" ]; then
    wine "$@" >"$out" 2>&1 &
  else
    wine "$@" &
  fi
  child=$!
  while :; do
    wait "$child"
    rc=$?
    # wait returns early (above 128) when a trapped signal arrives.
    kill -0 "$child" 2>/dev/null || break
  done
  child=
  if [ -n "$out" ]; then cat "$out"; fi
}

run_once "$@"
if [ -n "$out" ] && [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $(basename "$1") ended with exit status $rc before writing anything; started once more" >&2
  run_once "$@"
fi
if [ "$rc" -ne 0 ]; then
  echo "wine-run.sh: $(basename "$1") ended with exit status $rc" >&2
fi
exit "$rc"
