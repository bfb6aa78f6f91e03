#!/usr/bin/env bash
# The one test command: configures, builds and tests every preset.
#   tools/run-tests.sh            everything (Linux+sanitizers, ThreadSanitizer,
#                                 fuzzers, Windows under Wine, the release
#                                 build and its signing, dev service)
#   tools/run-tests.sh linux windows   only the named stages
# Each stage prints ctest's summary; the script ends with one line
# "N passed, N failed" over all stages and exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(linux tsan fuzz windows release devservice)
jobs=${KORVANTA_JOBS:-2}
passed=0
failed=0
failedStages=()

note() { printf '\n==== %s ====\n' "$*"; }

# Adds the counts of ctest's closing line in $1 to the totals.
count_ctest() {
  local line total fails
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  fails=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

stage_failed() {
  failedStages+=("$1")
}

run_ctest_stage() {  # name configurePreset [ctest args...]
  local name=$1 preset=$2
  shift 2
  local log
  log=$(mktemp)
  note "$name: configure and build"
  if ! cmake --preset "$preset" >"$log.cfg" 2>&1; then
    cat "$log.cfg"
    stage_failed "$name"
    failed=$((failed + 1))
    return 1
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    stage_failed "$name"
    failed=$((failed + 1))
    return 1
  fi
  note "$name: test"
  ctest --preset "$preset" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  count_ctest "$log"
  rm -f "$log" "$log.cfg"
  [ "$rc" -eq 0 ] || stage_failed "$name"
  return "$rc"
}

for stage in "${stages[@]}"; do
  case "$stage" in
    linux)
      run_ctest_stage linux linux
      ;;
    tsan)
      # ThreadSanitizer aborts on some kernels' address-space layouts; running
      # without address randomisation avoids that.
      if setarch "$(uname -m)" -R true 2>/dev/null; then
        cmake --preset linux-tsan >/dev/null && cmake --build --preset linux-tsan -j "$jobs" &&
          note "tsan: test" &&
          { setarch "$(uname -m)" -R ctest --preset linux-tsan 2>&1 | tee /tmp/korvanta-tsan.log; }
        rc=${PIPESTATUS[0]}
      else
        run_ctest_stage tsan linux-tsan
        rc=$?
      fi
      count_ctest /tmp/korvanta-tsan.log 2>/dev/null || true
      [ "${rc:-1}" -eq 0 ] || stage_failed tsan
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
      note "windows: configure and build"
      if cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"; then
        prefix="$root/build/windows/wineprefix"
        tools/wine-prefix.sh "$prefix"
        # One virtual display for every test that opens a window.
        display=:$((90 + RANDOM % 9))
        Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        sleep 1
        note "windows: test (Wine)"
        DISPLAY=$display ctest --preset windows 2>&1 | tee /tmp/korvanta-windows.log
        rc=${PIPESTATUS[0]}
        count_ctest /tmp/korvanta-windows.log
        tools/wine-prefix.sh --stop "$prefix"
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
        [ "$rc" -eq 0 ] || stage_failed windows
      else
        stage_failed windows
        failed=$((failed + 1))
      fi
      ;;
    release)
      # The shipped executable: built twice and compared, signed, started.
      note "release: build, reproduce, sign, start under Wine"
      log=$(mktemp)
      tools/release-check.sh 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      passed=$((passed + $(grep -c '^PASS: ' "$log")))
      fails=$(grep -c '^FAIL: ' "$log")
      failed=$((failed + fails))
      [ "$rc" -eq 0 ] || { stage_failed release; [ "$fails" -gt 0 ] || failed=$((failed + 1)); }
      rm -f "$log"
      ;;
    devservice)
      if [ -d tests/devservice ]; then
        note "devservice: test"
        log=$(mktemp)
        python3 -m unittest discover -s tests/devservice -t . 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
        ran=$(grep -Eo '^Ran [0-9]+' "$log" | grep -Eo '[0-9]+' || echo 0)
        fails=$(grep -Eo '(failures|errors)=[0-9]+' "$log" | grep -Eo '[0-9]+' | awk '{s+=$1} END {print s+0}')
        [ -n "$fails" ] || fails=0
        passed=$((passed + ran - fails))
        failed=$((failed + fails))
        [ "$rc" -eq 0 ] || { stage_failed devservice; [ "$fails" -gt 0 ] || failed=$((failed + 1)); }
        rm -f "$log"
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
echo "$passed passed, $failed failed"
[ ${#failedStages[@]} -eq 0 ] && [ "$failed" -eq 0 ]
