#!/usr/bin/env bash
# The demo: the real korvanta-setup.exe under Wine against the local dev
# service, on this machine.
#
#   tools/demo.sh              with a display: the window appears, the approval
#                              page opens in your browser, you fill the form
#                              and install
#   tools/demo.sh --headless   Xvfb, automatic approval, the form filled and
#                              the install button pressed by a driver;
#                              screenshots of each stage in build/demo/shots
#
# Installs what is missing, builds the executable with the dev service's
# address compiled in, makes a Wine prefix that trusts the dev CA, starts the
# dev service and runs the installer. Exit status 0 (headless) only when the
# status line reached "4/4 ..." and the completion page was opened.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
headless=0
[ "${1:-}" = "--headless" ] && headless=1
port=${KORVANTA_DEMO_PORT:-47443}
build=$root/build/demo
export LC_ALL=C.UTF-8

if [ "$(id -u)" -eq 0 ]; then
  tools/install-deps.sh
fi

echo "== building korvanta-setup.exe for https://127.0.0.1:$port"
cmake --preset windows -B "$build" -DKORVANTA_SERVICE_BASE_URL="https://127.0.0.1:$port" -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target korvanta-setup flow_driver powershell_demo browser_recorder

prefix=$build/wineprefix
echo "== making the Wine prefix $prefix"
if [ "$headless" -eq 1 ]; then
  KORVANTA_PREFIX_SKIP="10-test-ca" tools/wine-prefix.sh "$prefix"
else
  KORVANTA_PREFIX_SKIP="10-test-ca 30-browser" tools/wine-prefix.sh "$prefix"
fi
trap 'tools/wine-prefix.sh --stop "$prefix"' EXIT

if [ "$headless" -eq 1 ]; then
  # Xvfb picks a free display itself and names it once it accepts clients.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  trap 'tools/wine-prefix.sh --stop "$prefix"; kill $xvfb 2>/dev/null' EXIT
  number=
  read -r -t 30 number <"$fifo"
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "demo.sh: Xvfb did not start" >&2
    exit 1
  fi
  display=:$number
  echo "== headless run on $display"
  DISPLAY=$display bash tools/flow.sh --wine-run tools/wine-run.sh --prefix "$prefix" \
    --driver "$build/tools/windows/flow_driver.exe" --program "$build/win/korvanta-setup.exe" \
    --standin "$build/tools/windows/powershell_demo.exe" --devservice tools/devservice/devservice.py \
    --port "$port" --out "$build/shots" --scenario success
  exit $?
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "demo.sh: no DISPLAY; run with --headless, or from a desktop session" >&2
  exit 2
fi
state=$build/devservice-state
python3 tools/devservice/devservice.py --host 127.0.0.1 --port "$port" --sql-port 0 --state-dir "$state" \
  --port-file "$build/devservice.port" &
service=$!
trap 'kill $service 2>/dev/null; tools/wine-prefix.sh --stop "$prefix"' EXIT
for _ in $(seq 300); do [ -s "$state/state.json" ] && break; sleep 0.1; done
winpath() { printf 'Z:%s' "${1//\//\\}"; }
tools/wine-run.sh "$prefix" regedit /S "$(winpath "$state/ca-wine-root.reg")"
# Wine's powershell.exe at the system path is a stub that does nothing; the
# setup starts what lies there.
mkdir -p "$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0"
cp "$build/tools/windows/powershell_demo.exe" "$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
sql_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sqlPort"])' "$state/state.json")
echo
echo "== The installer starts now. Approve the PC in the browser page it opens."
echo "   Then enter any SQL login and password, and $sql_port as SQL port"
echo "   (the dev service's stand-in SQL Server listens there)."
echo
tools/wine-run.sh "$prefix" "$build/win/korvanta-setup.exe"
