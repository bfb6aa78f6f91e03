#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each:
#   run-fuzzers.sh BUILD_DIR SECONDS
# Seeds come from tests/fuzz-seeds/<target>/ when that folder exists.
set -u
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
found=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$root/tests/fuzz-seeds/${name#fuzz_}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}" >"$corpus.log" 2>&1; then
    tail -n 40 "$corpus.log"
    echo "FUZZ FAILED: $name"
    status=1
  else
    grep -E '^Done|#[0-9]+.*DONE' "$corpus.log" | tail -n 1
  fi
  rm -rf "$corpus" "$corpus.log"
done
[ "$found" -eq 1 ] || echo "no fuzz targets built yet"
exit $status
