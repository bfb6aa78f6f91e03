#!/usr/bin/env bash
# The one test command: configures, builds and tests every preset.
#   tools/run-tests.sh            everything (Linux+sanitizers, ThreadSanitizer,
#                                 fuzzers, Windows under Wine, the release
#                                 build and its signing, dev service)
#   tools/run-tests.sh linux windows   only the named stages
# Each stage prints ctest's summary; the script ends with one line
# "N passed, N failed, N skipped" over all stages, each skipped test with its
# reason, and exits non-zero on any failure. The logs of the run stay in a
# folder of their own, named at the end.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(linux tsan fuzz windows release devservice)
jobs=${KORVANTA_JOBS:-2}
passed=0
failed=0
skipped=0
skips=()
restarts=()
failedStages=()
logdir=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-tests.XXXXXX")

note() { printf '\n==== %s ====\n' "$*"; }

# Adds the counts of the stage's JUnit file $2 to the totals (tools/ctest-counts.py:
# a skip counts only when the test gave its reason).
count_ctest() {  # stage junit
  local counts p f k name reason
  if ! counts=$(python3 tools/ctest-counts.py "$2"); then
    failed=$((failed + 1))
    return
  fi
  read -r p f k <<<"$(head -n 1 <<<"$counts")"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + k))
  local kind
  while IFS=$'\t' read -r kind name reason; do
    case "$kind" in
      skipped) skips+=("$1 $name: $reason") ;;
      restarted) restarts+=("$1 $name") ;;
    esac
  done < <(tail -n +2 <<<"$counts")
}

# ctest with the JUnit file that count_ctest reads; the output of passed and
# skipped tests is kept whole there, so a skip's reason is never cut off.
# ctest_prefix: a command that ctest runs under (empty for none).
ctest_prefix=()
run_ctest() {  # stage preset [ctest args...]
  local name=$1 preset=$2
  shift 2
  "${ctest_prefix[@]}" ctest --preset "$preset" --output-junit "$logdir/$name.xml" --test-output-size-passed 65536 "$@"
}

stage_failed() {
  failedStages+=("$1")
}

build_stage() {  # name configurePreset
  note "$1: configure and build"
  if ! cmake --preset "$2" >"$logdir/$1.configure.log" 2>&1; then
    cat "$logdir/$1.configure.log"
    stage_failed "$1"
    failed=$((failed + 1))
    return 1
  fi
  if ! cmake --build --preset "$2" -j "$jobs"; then
    stage_failed "$1"
    failed=$((failed + 1))
    return 1
  fi
}

run_ctest_stage() {  # name configurePreset [ctest args...]
  local name=$1 preset=$2
  shift 2
  build_stage "$name" "$preset" || return 1
  note "$name: test"
  run_ctest "$name" "$preset" "$@" 2>&1 | tee "$logdir/$name.log"
  local rc=${PIPESTATUS[0]}
  count_ctest "$name" "$logdir/$name.xml"
  [ "$rc" -eq 0 ] || stage_failed "$name"
  return "$rc"
}

# Starts Xvfb on a display it finds free itself (-displayfd) and waits until it
# says which, at most 30 s. Sets display and xvfb; false when it did not start.
start_xvfb() {
  local fifo="$logdir/xvfb.fifo" number=
  rm -f "$fifo"
  mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$logdir/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -t 30 number <"$fifo"
  rm -f "$fifo"
  if [ -z "$number" ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start (log: $logdir/xvfb.log)"
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    return 1
  fi
  display=:$number
}

for stage in "${stages[@]}"; do
  case "$stage" in
    linux)
      run_ctest_stage linux linux
      ;;
    tsan)
      # ThreadSanitizer aborts on some kernels' address-space layouts; running
      # without address randomisation avoids that.
      setarch "$(uname -m)" -R true 2>/dev/null && ctest_prefix=(setarch "$(uname -m)" -R)
      run_ctest_stage tsan linux-tsan
      ctest_prefix=()
      ;;
    fuzz)
      note "fuzz: build and run each target for a bounded time"
      if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; then
        if ! tools/run-fuzzers.sh "$root/build/fuzz" "${KORVANTA_FUZZ_SECONDS:-30}"; then
          stage_failed fuzz
          failed=$((failed + 1))
        fi
      else
        stage_failed fuzz
        failed=$((failed + 1))
      fi
      ;;
    windows)
      build_stage windows windows || continue
      prefix="$root/build/windows/wineprefix"
      if ! tools/wine-prefix.sh "$prefix"; then
        echo "windows: the Wine prefix could not be made; its log ends:"
        tail -n 30 "$prefix.log" 2>/dev/null
        tools/wine-prefix.sh --stop "$prefix"
        stage_failed windows
        failed=$((failed + 1))
        continue
      fi
      # One virtual display for every test that opens a window.
      if ! start_xvfb; then
        tools/wine-prefix.sh --stop "$prefix"
        stage_failed windows
        failed=$((failed + 1))
        continue
      fi
      note "windows: test (Wine, display $display)"
      DISPLAY=$display run_ctest windows windows 2>&1 | tee "$logdir/windows.log"
      rc=${PIPESTATUS[0]}
      count_ctest windows "$logdir/windows.xml"
      tools/wine-prefix.sh --stop "$prefix"
      kill "$xvfb" 2>/dev/null
      wait "$xvfb" 2>/dev/null
      [ "$rc" -eq 0 ] || stage_failed windows
      ;;
    release)
      # The shipped executable: built twice and compared, signed, started.
      note "release: build, reproduce, sign, start under Wine"
      log=$logdir/release.log
      tools/release-check.sh 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      passed=$((passed + $(grep -c '^PASS: ' "$log")))
      fails=$(grep -c '^FAIL: ' "$log")
      failed=$((failed + fails))
      [ "$rc" -eq 0 ] || { stage_failed release; [ "$fails" -gt 0 ] || failed=$((failed + 1)); }
      ;;
    devservice)
      if [ -d tests/devservice ]; then
        note "devservice: test"
        log=$logdir/devservice.log
        python3 -m unittest discover -v -s tests/devservice -t . 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
        ran=$(grep -Eo '^Ran [0-9]+' "$log" | grep -Eo '[0-9]+' || echo 0)
        fails=$(grep -Eo '(failures|errors)=[0-9]+' "$log" | grep -Eo '[0-9]+' | awk '{s+=$1} END {print s+0}')
        [ -n "$fails" ] || fails=0
        # "test_x (module.Class.test_x) ... skipped 'reason'"
        while IFS= read -r line; do
          skips+=("devservice ${line%% *}: $(sed -E "s/.* \.\.\. skipped '(.*)'$/\1/" <<<"$line")")
          skipped=$((skipped + 1))
        done < <(grep -E " \.\.\. skipped '.*'$" "$log")
        passed=$((passed + ran - fails - $(grep -cE " \.\.\. skipped '.*'$" "$log")))
        failed=$((failed + fails))
        [ "$rc" -eq 0 ] || { stage_failed devservice; [ "$fails" -gt 0 ] || failed=$((failed + 1)); }
      fi
      ;;
    *)
      echo "unknown stage: $stage" >&2
      exit 2
      ;;
  esac
done

note "summary"
if [ ${#failedStages[@]} -gt 0 ]; then
  echo "failed stages: ${failedStages[*]}"
fi
for s in "${skips[@]}"; do
  echo "skipped: $s"
done
for s in "${restarts[@]}"; do
  echo "started twice (Wine failed the first start silently): $s"
done
echo "logs: $logdir"
echo "$passed passed, $failed failed, $skipped skipped"
[ ${#failedStages[@]} -eq 0 ] && [ "$failed" -eq 0 ]
