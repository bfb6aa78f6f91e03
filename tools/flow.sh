#!/usr/bin/env bash
# One whole run of the real korvanta-setup.exe under Wine against the local dev
# service, driven like a user would (tools/windows/flow_driver.cpp), with
# screenshots of each stage. Used by the headless demo and the whole-flow tests.
#
#   flow.sh --wine-run W --prefix P --driver D --program EXE --standin PS
#           --devservice PY --port N --out DIR --scenario NAME
#
# Scenarios: success, denied, expired, download-refused, bad-path, script-fails,
# and, planted from the host before the run as another account could on a
# shared PC, link-korvanta (C:\ProgramData\Korvanta is a link) and
# link-inside (a folder inside the installation folder is a link).
# Needs an X display (DISPLAY). Exit status 0 when the user saw what the
# scenario expects and the run left no temporary file behind.
set -u
# Wine turns arguments and paths into UTF-16 by the locale: keep it UTF-8.
export LC_ALL=C.UTF-8
while [ $# -gt 0 ]; do
  case "$1" in
    --wine-run) wine_run=$2 ;;
    --prefix) prefix=$2 ;;
    --driver) driver=$2 ;;
    --program) program=$2 ;;
    --standin) standin=$2 ;;
    --devservice) devservice=$2 ;;
    --port) port=$2 ;;
    --out) out=$2 ;;
    --scenario) scenario=$2 ;;
    --payload) payload=$2 ;;
    *) echo "flow.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "${DISPLAY:-}" ]; then
  echo "flow.sh: no DISPLAY" >&2
  exit 2
fi
rm -rf "$out"
mkdir -p "$out"
state=$out/devservice-state
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A port nothing listens on, for the script that cannot reach its SQL server.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

run_step="3/4  JTL-SQL wird geprüft und der erste Sync ausgeführt …"
programdata=$prefix/drive_c/ProgramData
planted=
success="4/4  Verbunden. Daten wurden erfolgreich synchronisiert. Korvanta wird geöffnet …"
service_args=(--auto-approve 1)
sql_port=auto
case "$scenario" in
  success)
    expect="$success"
    [ -n "${payload:-}" ] && service_args+=(--payload-zip "$payload") ;;
  denied)
    service_args=(--auto-deny 1)
    expect="Die Verbindung wurde im Browser abgelehnt. Starte den Installer erneut." ;;
  expired)
    service_args=(--expire-after 3)
    expect="Die Geräteverbindung ist abgelaufen. Starte den Installer erneut." ;;
  download-refused)
    service_args+=(--payload-status 404)
    # The failure body is shown unchanged, its closing line break included.
    expect=$'Download fehlgeschlagen: Download fehlgeschlagen (HTTP 404): Connector-Paket ist zurzeit nicht verfügbar.\n' ;;
  bad-path)
    python3 - "$out/evil.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("setup-gui.ps1", "exit 0\n")
    z.writestr("../outside.txt", "must not be written\n")
PY
    service_args+=(--payload-zip "$out/evil.zip")
    expect="Connector konnte nicht entpackt werden: ungültiger Dateipfad im Connector" ;;
  script-fails)
    sql_port=$(free_port)
    expect="Einrichtung nicht abgeschlossen. Prüfe SQL Server localhost:$sql_port ... · SQL Server localhost:$sql_port ist nicht erreichbar. · Prüfe Servername, Instanz und Port." ;;
  link-korvanta)
    planted=$programdata/Korvanta
    expect="Ordner konnte nicht angelegt werden: „C:\ProgramData\Korvanta“ ist eine Verknüpfung und muss entfernt werden." ;;
  link-inside)
    planted=$programdata/Korvanta/Connector/lib
    expect="Ordner konnte nicht angelegt werden: „C:\ProgramData\Korvanta\Connector\lib“ ist eine Verknüpfung und muss entfernt werden." ;;
  *) echo "flow.sh: unknown scenario $scenario" >&2; exit 2 ;;
esac

# Compiled into the program under test: if something else holds it, the
# program would talk to that instead.
if ! python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null; then
  echo "flow.sh: port $port in use; the program under test is built for it (reconfigure with -DKORVANTA_GUI_TEST_PORT=<free port>)" >&2
  exit 1
fi

service=
shots=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  [ -n "$shots" ] && kill "$shots" 2>/dev/null && wait "$shots" 2>/dev/null
  # The prefix is shared with the other scenarios: the plant goes again.
  [ -n "$planted" ] && [ -L "$planted" ] && rm -f "$planted"
}
trap cleanup EXIT

# A link to a folder outside the installation folder, where an earlier run
# may have left real folders; it must exist before the run starts.
if [ -n "$planted" ]; then
  mkdir -p "$out/outside" "$(dirname "$planted")"
  echo "bleibt" >"$out/outside/keep.txt"
  rm -rf "$planted"
  ln -s "$out/outside" "$planted"
  if [ ! -L "$planted" ] || [ ! -f "$planted/keep.txt" ]; then
    echo "flow.sh: could not plant the link $planted" >&2
    exit 1
  fi
fi

python3 "$devservice" --host 127.0.0.1 --port "$port" --sql-port 0 --state-dir "$state" \
  --port-file "$out/port" "${service_args[@]}" >"$out/devservice.log" 2>&1 </dev/null &
service=$!
for _ in $(seq 300); do
  [ -s "$state/state.json" ] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$state/state.json" ]; then
  echo "flow.sh: the dev service did not start on port $port" >&2
  tail -n 20 "$out/devservice.log" >&2
  exit 1
fi
[ "$sql_port" = auto ] && sql_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sqlPort"])' "$state/state.json")

# Trust the dev service's CA in this prefix (machine root store).
timeout 60 "$wine_run" "$prefix" regedit /S "$(winpath "$state/ca-wine-root.reg")" >>"$out/wine.log" 2>&1

# Wine has no PowerShell, only a stub at the system path that does nothing:
# the stand-in takes its place there and does what the sample script checks.
# It notes which file ran, so that a test can tell it from the stub.
shell_dir=$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0
mkdir -p "$shell_dir"
cp "$standin" "$shell_dir/powershell.exe"
export KORVANTA_DEMO_SELF
KORVANTA_DEMO_SELF=$(winpath "$out/standin-self.txt")
# The browser stand-in of the prefix appends "LAUNCHER<TAB>SHOW<TAB>ADDRESS"
# for each page to one log (tools/wine-prefix.d/30-browser.sh); this run's
# pages are those appended from here on.
browser_log="$prefix/drive_c/korvanta-test/browser.log"
browser_mark=$(stat -c %s "$browser_log" 2>/dev/null || echo 0)

# The driver asks for a screenshot by writing NAME.request and waits for NAME.ppm.
screenshot_loop() {
  while :; do
    for request in "$out"/*.request; do
      [ -e "$request" ] || continue
      name=$(basename "$request" .request)
      if import -window root "$out/$name-screen.png" 2>/dev/null; then
        convert "$out/$name-screen.png" -crop 760x930+180+20 +repage "$out/$name.png"
        rm -f "$out/$name-screen.png"
        : >"$out/$name.ppm"
      fi
      rm -f "$request"
    done
    sleep 0.2
  done
}
screenshot_loop &
shots=$!

tempdir="$prefix/drive_c/users/Jürgen Müller/AppData/Local/Temp"
before=$(ls "$tempdir" 2>/dev/null | grep -E '^Korvanta-(Setup|Connector)-' | sort)

echo "flow.sh: scenario $scenario (SQL port $sql_port)"
# Below ctest's limit for the test (tests/flow/CMakeLists.txt), above the
# driver's own waits together, so a hang shows the driver's diagnosis.
timeout 540 "$wine_run" "$prefix" "$driver" "$(winpath "$program")" "$(winpath "$out")" install \
  "korvanta_reader" "Pa ss\"wört" "$sql_port" | tee "$out/driver.log"
driver_status=${PIPESTATUS[0]}
[ "$driver_status" -ne 124 ] || echo "FAIL: the driver was stopped after 540 s"

# Windows programs end their lines with CR LF.
tr -d '\r' <"$out/driver.log" >"$out/driver.txt"
tail -c +$((browser_mark + 1)) "$browser_log" 2>/dev/null | tr -d '\r' >"$out/browser-launches.txt"
cut -f3- "$out/browser-launches.txt" >"$out/browser.txt"

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$driver_status" -eq 0 ] || fail "the driver reported problems (exit $driver_status)"
got=$(cat "$out/final-status.txt" 2>/dev/null; printf x)
got=${got%x}
[ "$got" = "$expect" ] || fail "status line: got \"$got\", want \"$expect\""

after=$(ls "$tempdir" 2>/dev/null | grep -E '^Korvanta-(Setup|Connector)-' | sort)
left=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep -v '^$')
[ -z "$left" ] || fail "temporary files left behind: $left"

case "$scenario" in
  success)
    grep -qxF "https://127.0.0.1:$port/?setup=complete" "$out/browser.txt" ||
      fail "the completion page was not opened (browser log: $(cat "$out/browser.txt"))"
    grep -q "^BUTTON: Korvanta öffnen$" "$out/driver.txt" || fail "install button does not read \"Korvanta öffnen\"" ;;
  bad-path)
    [ ! -e "$prefix/drive_c/ProgramData/Korvanta/outside.txt" ] || fail "an entry was written outside the folder" ;;
  link-korvanta | link-inside)
    left_outside=$(ls -A "$out/outside")
    [ "$left_outside" = "keep.txt" ] || fail "something was written through the link: $left_outside"
    [ "$(cat "$out/outside/keep.txt")" = "bleibt" ] || fail "the file behind the link was changed" ;;
esac
# Where the setup script ran, it was the stand-in at the system path, not a
# program found elsewhere.
case "$scenario" in
  success | script-fails)
    ran=$(tr -d '\r' <"$out/standin-self.txt" 2>/dev/null)
    [ "${ran,,}" = 'c:\windows\system32\windowspowershell\v1.0\powershell.exe' ] ||
      fail "powershell.exe ran from \"$ran\", not from the system folder" ;;
  *)
    [ ! -e "$out/standin-self.txt" ] || fail "the setup script ran although the run had to stop before it" ;;
esac
# The verification page went to the browser in every scenario, and every
# page through the desktop's shell (explorer.exe started the browser, with
# SW_SHOWNORMAL), not by the elevated program itself.
grep -q "^https://127.0.0.1:$port/connect/" "$out/browser.txt" || fail "the verification page was not opened"
! grep -qv $'^explorer.exe\t1\t' "$out/browser-launches.txt" ||
  fail "a page was not opened through the desktop's shell: $(cat "$out/browser-launches.txt")"

echo "screenshots: $out/*.png"
[ "$failed" -eq 0 ] && echo "flow.sh: scenario $scenario passed"
exit "$failed"
