#!/usr/bin/env bash
# Runs the GUI driver against the real program under Wine, with the local dev
# service on a loopback port and a screenshot loop on the current X display:
#   first:  layout, frame, colours, SQL help, closing while the pairing polls
#   paired: the window after an approval (the service approves on its own,
#           for the company "Müller & Söhne GmbH")
# Screenshots (first.png, paired.png, and the window alone as *-window.png)
# and the logs stay in --out.
set -u
while [ $# -gt 0 ]; do
  case "$1" in
    --wine-run) wine_run=$2 ;;
    --prefix) prefix=$2 ;;
    --driver) driver=$2 ;;
    --program) program=$2 ;;
    --devservice) devservice=$2 ;;
    --python) python=$2 ;;
    --port) port=$2 ;;
    --out) out=$2 ;;
    *) echo "gui_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

if [ -z "${DISPLAY:-}" ]; then
  echo "gui_test.sh: no DISPLAY; the test command starts Xvfb for the windows stage" >&2
  exit 2
fi
mkdir -p "$out"
rm -f "$out"/*.request "$out"/*.ppm "$out"/*.png "$out"/*.log "$out"/port
state=$out/devservice-state
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Compiled into the program under test: if something else holds it, the
# program would talk to that instead.
if ! "$python" -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null; then
  echo "gui_test.sh: port $port in use; the program under test is built for it (reconfigure with -DKORVANTA_GUI_TEST_PORT=<free port>)" >&2
  exit 1
fi

service=
shots=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  [ -n "$shots" ] && kill "$shots" 2>/dev/null && wait "$shots" 2>/dev/null
}
trap cleanup EXIT

start_service() {
  rm -f "$out/port"
  "$python" "$devservice" --host 127.0.0.1 --port "$port" --state-dir "$state" --port-file "$out/port" "$@" \
    >>"$out/devservice.log" 2>&1 </dev/null &
  service=$!
  for _ in $(seq 600); do
    [ -s "$out/port" ] && return 0
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
  done
  echo "gui_test.sh: the dev service did not start on port $port:" >&2
  tail -n 20 "$out/devservice.log" >&2
  return 1
}

stop_service() {
  kill "$service" 2>/dev/null
  wait "$service" 2>/dev/null
  service=
}

# The driver asks for a screenshot by writing NAME.request and waits for NAME.ppm.
screenshot_loop() {
  while :; do
    for request in "$out"/*.request; do
      [ -e "$request" ] || continue
      name=$(basename "$request" .request)
      if import -window root "$out/$name.png" && convert "$out/$name.png" "ppm:$out/$name.ppm.tmp"; then
        convert "$out/$name.png" -crop 760x930+180+20 +repage "$out/$name-window.png"
        mv "$out/$name.ppm.tmp" "$out/$name.ppm"
      fi
      rm -f "$request"
    done
    sleep 0.2
  done
}
screenshot_loop &
shots=$!

drive() {  # scenario
  timeout 240 "$wine_run" "$prefix" "$driver" "$1" "$(winpath "$program")" "$(winpath "$out")"
}

failed=0
start_service || exit 1
timeout 120 "$wine_run" "$prefix" "$driver" trust "$(winpath "$state/ca.der")" || exit 1
drive first || failed=1
# The pairing was polling when the window was closed, and the ended process
# sends nothing more.
claims=$(grep -c 'connector-pair/claim 202' "$out/devservice.log")
sleep 2.5
if [ "$claims" -lt 2 ] || [ "$(grep -c 'connector-pair/claim' "$out/devservice.log")" -ne "$claims" ]; then
  echo "FAIL: expected the pairing to poll (at least 2 pending claims, got $claims) and to stop with the process"
  failed=1
fi
stop_service

# A company name with "&": the account line must show it as written.
start_service --auto-approve 1 --company-name "Müller & Söhne GmbH" || exit 1
drive paired || failed=1
stop_service

echo "screenshots: $out/first.png $out/paired.png (window alone: *-window.png)"
exit "$failed"
