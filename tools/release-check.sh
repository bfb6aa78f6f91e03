#!/usr/bin/env bash
# What CI proves of the executable we ship (stage "release" of
# tools/run-tests.sh):
#   - the windows-release preset builds korvanta-setup.exe stripped, without a
#     link time, and tests/gui/check_executable.sh accepts it;
#   - the same sources built again in another folder give the same SHA-256;
#   - tools/sign.sh signs it with a throwaway self-signed code-signing
#     certificate (and an optional loopback time-stamp server), osslsigncode
#     verify accepts that against the certificate and refuses it against
#     another, and remove-signature gives back exactly the unsigned bytes;
#     sign.sh refuses without a certificate or with a wrong password, and the
#     password never appears on a command line;
#   - the signed executable starts under Wine without network: its window
#     opens, shows the start-failed text, closes, and the exit status is 0.
# One "PASS: ..." or "FAIL: ..." line per check; exit status 0 when all passed.
# Leaves the signed executable, screenshots and logs in
# build/windows-release/release-check/.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
export LC_ALL=C.UTF-8
jobs=${KORVANTA_JOBS:-2}
osslsigncode=${OSSLSIGNCODE:-osslsigncode}
export OSSLSIGNCODE=$osslsigncode
objdump=x86_64-w64-mingw32-objdump
exe=$root/build/windows-release/win/korvanta-setup.exe
out=$root/build/windows-release/release-check

passes=0
fails=0
pass() { echo "PASS: $*"; passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {  # description command...: PASS when the command succeeds
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
logged() {  # log command...: the command with its output in the log
  local log=$1
  shift
  "$@" >"$log" 2>&1
}
finish() {
  echo "release checks: $passes passed, $fails failed"
  [ "$fails" -eq 0 ]
  exit $?
}

work=$(mktemp -d /tmp/korvanta-release.XXXXXX)
pids=()
prefix=
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  [ -n "$prefix" ] && tools/wine-prefix.sh --stop "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$out"
mkdir -p "$out"

# ---- the release build ------------------------------------------------------

build_release() {  # source-folder log
  (cd "$1" && cmake --preset windows-release && cmake --build --preset windows-release -j "$jobs") >"$2" 2>&1
}
echo "release: building with the windows-release preset in $root"
if ! build_release "$root" "$out/build.log"; then
  tail -n 40 "$out/build.log"
  fail "the windows-release preset builds korvanta-setup.exe"
  finish
fi
pass "the windows-release preset builds korvanta-setup.exe"
others=$(find "$root/build/windows-release" \( -name wineprefix -o -name CMakeFiles -o -path "$out" \) -prune -o \
  -name '*.exe' ! -path "$exe" -print)
check "the release build makes no other program${others:+ (found: $others)}" test -z "$others"

check "tests/gui/check_executable.sh accepts the release executable" \
  bash tests/gui/check_executable.sh "$objdump" "$exe"

no_debug_sections() { ! "$objdump" -h "$exe" | grep -q '\.debug_'; }
u32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }  # file offset
no_link_time() {  # TimeDateStamp of the COFF header: 8 bytes after "PE\0\0"
  local pe
  pe=$(u32_at "$exe" 60)
  [ "$(u32_at "$exe" $((pe + 8)))" = 0 ]
}
check "stripped: no symbol table" grep -q 'symbols stripped' <<<"$("$objdump" -p "$exe")"
check "stripped: no debug sections" no_debug_sections
check "no link time in the PE header" no_link_time
size=$(stat -c %s "$exe")
echo "release: korvanta-setup.exe is $size bytes"

# ---- the same bytes from another folder ------------------------------------

# The sources as they are now (committed or not), without build output.
copy=$work/elsewhere/korvanta-setup-src
mkdir -p "$copy"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -C "$copy" -xf -
else
  tar -C "$root" --exclude=./build -cf - . | tar -C "$copy" -xf -
fi
echo "release: building again in $copy"
if build_release "$copy" "$out/build-elsewhere.log"; then
  hash_here=$(sha256sum <"$exe" | cut -d' ' -f1)
  hash_there=$(sha256sum <"$copy/build/windows-release/win/korvanta-setup.exe" | cut -d' ' -f1)
  echo "release: SHA-256 in $root: $hash_here"
  echo "release: SHA-256 in $copy: $hash_there"
  if [ "$hash_here" = "$hash_there" ]; then
    pass "two builds from two folders are the same bytes ($hash_here)"
  else
    cmp -l "$exe" "$copy/build/windows-release/win/korvanta-setup.exe" | head -n 20
    fail "two builds from two folders differ"
  fi
else
  tail -n 40 "$out/build-elsewhere.log"
  fail "the windows-release preset builds in another folder"
fi
rm -rf "$work/elsewhere"

# ---- signing ----------------------------------------------------------------

"$osslsigncode" --version 2>&1 | head -n 1 | sed 's/^/release: /'
certs=$work/certs
mkdir -p "$certs"
chmod 700 "$certs"
openssl rand -hex 16 | tr -d '\n' >"$certs/password"
make_cert() {  # name subject [extra -addext ...]
  local name=$1 subject=$2
  shift 2
  openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "$subject" \
    -keyout "$certs/$name-key.pem" -out "$certs/$name.pem" "$@" >/dev/null 2>&1
}
make_cert codesign "/CN=Korvanta CI Throwaway Code Signing/O=Korvanta CI" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,codeSigning" &&
  openssl pkcs12 -export -inkey "$certs/codesign-key.pem" -in "$certs/codesign.pem" \
    -passout "file:$certs/password" -out "$certs/codesign.p12" &&
  make_cert other "/CN=Someone Else" &&
  make_cert tsa "/CN=Korvanta CI Throwaway Time Stamping" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=critical,timeStamping"
check "a throwaway code-signing certificate is made" test -s "$certs/codesign.p12"

signed=$out/korvanta-setup.exe
sign() {  # in out [sign.sh options...], certificate and password from the environment given
  local in=$1 to=$2
  shift 2
  tools/sign.sh "$@" "$in" "$to" </dev/null
}
KORVANTA_SIGN_PKCS12=$certs/codesign.p12 KORVANTA_SIGN_PASSWORD_FILE=$certs/password \
  sign "$exe" "$signed" >"$out/sign.log" 2>&1
check "tools/sign.sh signs with the certificate given (password from a file)" test -s "$signed"
check "osslsigncode verify accepts the signature against that certificate" \
  logged "$out/verify.log" "$osslsigncode" verify -in "$signed" -CAfile "$certs/codesign.pem"
refused_by_other() { ! "$osslsigncode" verify -in "$signed" -CAfile "$certs/other.pem" >/dev/null 2>&1; }
check "osslsigncode verify refuses it against another certificate" refused_by_other
check "the signature names the program" grep -q 'Korvanta Windows Connector' "$out/verify.log"
"$osslsigncode" remove-signature -in "$signed" -out "$work/unsigned.exe" >/dev/null 2>&1
check "remove-signature gives back exactly the reproducible bytes" cmp -s "$work/unsigned.exe" "$exe"

# The password as CI secret stores hand it over, and a time stamp from a
# time-stamp server on loopback.
cat >"$certs/ts.cnf" <<'EOF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
echo 01 >"$certs/serial"
python3 tools/test-tsa.py "$certs" "$work/tsa.port" >"$out/tsa.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
tsa_url="http://127.0.0.1:$(cat "$work/tsa.port" 2>/dev/null)"
KORVANTA_SIGN_PKCS12=$certs/codesign.p12 KORVANTA_SIGN_PASSWORD=$(cat "$certs/password") \
  sign "$exe" "$work/stamped.exe" -ts "$tsa_url" >>"$out/sign.log" 2>&1
check "tools/sign.sh -ts signs with a time stamp (password from the environment)" \
  logged "$out/verify-timestamped.log" \
  "$osslsigncode" verify -in "$work/stamped.exe" -CAfile "$certs/codesign.pem" -TSA-CAfile "$certs/tsa.pem"
check "the time stamp is in the signature" grep -Eq 'Timestamp Server Signature verification: ok' \
  "$out/verify-timestamped.log"
"$osslsigncode" remove-signature -in "$work/stamped.exe" -out "$work/unstamped.exe" >/dev/null 2>&1
check "remove-signature of the time-stamped file gives back the same bytes" cmp -s "$work/unstamped.exe" "$exe"

# Refusals: nothing is written.
env -u KORVANTA_SIGN_PKCS12 KORVANTA_SIGN_PASSWORD_FILE="$certs/password" \
  tools/sign.sh "$exe" "$work/refused.exe" </dev/null >"$work/refused.log" 2>&1
rc=$?
check "tools/sign.sh refuses without a certificate (exit $rc, nothing written)" \
  test "$rc" -eq 2 -a ! -e "$work/refused.exe"
check "... and says why" grep -q 'no certificate' "$work/refused.log"
KORVANTA_SIGN_PKCS12=$certs/codesign.p12 KORVANTA_SIGN_PASSWORD=wrong-password \
  sign "$exe" "$work/refused.exe" >"$work/refused.log" 2>&1
rc=$?
check "tools/sign.sh fails with a wrong password (exit $rc, nothing written)" \
  test "$rc" -eq 1 -a ! -e "$work/refused.exe"
check "... and leaves no partial file beside the output" \
  test -z "$(find "$work" -maxdepth 1 -name '.sign.*')"

# What osslsigncode is started with: a stand-in records its arguments and
# environment. The password must be in neither; it comes through -readpass.
cat >"$work/osslsigncode-recorder" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/recorded-args"
env >"$work/recorded-env"
cat >"$work/recorded-stdin"
exit 1
EOF
chmod +x "$work/osslsigncode-recorder"
password=$(cat "$certs/password")
OSSLSIGNCODE=$work/osslsigncode-recorder KORVANTA_SIGN_PKCS12=$certs/codesign.p12 KORVANTA_SIGN_PASSWORD=$password \
  sign "$exe" "$work/refused.exe" -ts "$tsa_url" >/dev/null 2>&1
check "the password reaches osslsigncode through -readpass" grep -qx -- '-readpass' "$work/recorded-args"
password_hidden() {
  ! grep -qF -- "$password" "$work/recorded-args" "$work/recorded-env" && ! grep -qx -- -pass "$work/recorded-args"
}
check "the password is on no command line and in no environment" password_hidden
check "... and comes through the pipe that -readpass reads" grep -qxF -- "$password" "$work/recorded-stdin"
check "-ts is handed on as the RFC 3161 server" grep -qx -- "$tsa_url" "$work/recorded-args"

# ---- the signed executable under Wine, without network ---------------------

# The driver is one of the Windows test helpers; only it is built.
echo "release: building the window driver (preset windows)"
if ! { cmake --preset windows && cmake --build --preset windows -j "$jobs" --target flow_driver; } \
  >"$out/driver-build.log" 2>&1; then
  tail -n 40 "$out/driver-build.log"
  fail "the window driver builds"
  finish
fi
driver=$root/build/windows/tools/windows/flow_driver.exe

prefix=$root/build/windows-release/wineprefix
KORVANTA_PREFIX_SKIP="10-test-ca 30-browser" tools/wine-prefix.sh "$prefix" >"$out/wineprefix.log" 2>&1

xvfb=
for _ in 1 2 3; do
  display=:$((70 + RANDOM % 9))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  kill -0 "$xvfb" 2>/dev/null && break
  xvfb=
done
if [ -z "$xvfb" ]; then
  fail "Xvfb starts"
  finish
fi
pids+=("$xvfb")

# The driver asks for screenshots by writing NAME.request and waits for NAME.ppm.
(
  while :; do
    for request in "$out"/*.request; do
      [ -e "$request" ] || continue
      name=$(basename "$request" .request)
      import -display "$display" -window root "$out/$name.png" 2>/dev/null
      : >"$out/$name.ppm"
      rm -f "$request"
    done
    sleep 0.2
  done
) &
pids+=($!)

# No network: a network namespace of its own (loopback only, and down). Where
# that is not allowed, every request goes to a proxy that nobody runs.
isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
else
  echo "release: NOTE: no network namespace here; the run goes through a dead proxy instead"
  export HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=
fi
winpath() { printf 'Z:%s' "${1//\//\\}"; }
echo "release: starting the signed executable under Wine on $display"
DISPLAY=$display timeout 300 "${isolate[@]}" tools/wine-run.sh "$prefix" "$driver" \
  "$(winpath "$signed")" "$(winpath "$out")" pair >"$out/driver.log" 2>&1
rc=$?
tr -d '\r' <"$out/driver.log"
status=$(cat "$out/final-status.txt" 2>/dev/null)
check "the signed executable opens its window, closes and ends with exit status 0 (driver exit $rc)" test "$rc" -eq 0
case "$status" in
  *" Bitte Installer erneut öffnen.") pass "it shows the start-failed text: $status" ;;
  *) fail "start-failed text expected, the status line shows: $status" ;;
esac

finish
