#!/usr/bin/env bash
# Does the window stay responsive while an installation downloads and extracts
# a large archive and a slow setup script runs? Under Wine and Xvfb, the flow
# driver asks the window with SendMessageTimeoutW(WM_NULL) every 50 ms during
# the whole run and reports the worst answer time (goal: under 100 ms).
#
#   bench/responsiveness.sh [ARCHIVE_MB] [SCRIPT_SECONDS]     default 300, 10
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mb=${1:-300}
script_seconds=${2:-10}
port=${KORVANTA_BENCH_PORT:-47453}
build=$root/build/bench-windows
export LC_ALL=C.UTF-8

cmake --preset windows -B "$build" -DKORVANTA_SERVICE_BASE_URL="https://127.0.0.1:$port" -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target korvanta-setup flow_driver powershell_demo browser_recorder >/dev/null
mkdir -p build/bench
archive=build/bench/mixed-${mb}mb.zip
[ -f "$archive" ] || python3 bench/make_archive.py "$archive" --mb "$mb"

prefix=$build/wineprefix
KORVANTA_PREFIX_SKIP="10-test-ca" tools/wine-prefix.sh "$prefix" >/dev/null
display=:$((70 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'tools/wine-prefix.sh --stop "$prefix"; kill $xvfb 2>/dev/null' EXIT
sleep 1

start=$(date +%s)
KORVANTA_DEMO_SCRIPT_SECONDS=$script_seconds DISPLAY=$display bash tools/flow.sh --wine-run tools/wine-run.sh \
  --prefix "$prefix" --driver "$build/tools/windows/flow_driver.exe" --program "$build/win/korvanta-setup.exe" \
  --standin "$build/tools/windows/powershell_demo.exe" --devservice tools/devservice/devservice.py \
  --port "$port" --out "$build/responsiveness" --scenario success --payload "$root/$archive" >/dev/null || true
end=$(date +%s)
line=$(tr -d '\r' <"$build/responsiveness/driver.log" | grep '^RESPONSIVENESS:' || true)
final=$(cat "$build/responsiveness/final-status.txt" 2>/dev/null || true)
echo "archive: $mb MB ($(du -m "$archive" | cut -f1) MiB on disk), script: $script_seconds s, run: $((end - start)) s"
echo "final status: $final"
echo "${line:-RESPONSIVENESS: not measured (see $build/responsiveness/driver.log)}"
