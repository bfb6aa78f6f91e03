#!/usr/bin/env bash
# Signs korvanta-setup.exe with Authenticode (osslsigncode 2.5 as in Debian 12,
# or later):
#
#   KORVANTA_SIGN_PKCS12=codesign.p12 KORVANTA_SIGN_PASSWORD_FILE=pass.txt \
#     tools/sign.sh [-ts URL] IN.exe OUT.exe
#
# KORVANTA_SIGN_PKCS12    the PKCS#12 file with the code-signing certificate,
#                         its key and, best, its chain. Required: there is no
#                         certificate of our own to fall back on.
# KORVANTA_SIGN_PASSWORD_FILE  a file whose first line is that file's password,
# or KORVANTA_SIGN_PASSWORD    the password itself (as CI secret stores hand
#                         it over); with neither, it is asked for on the
#                         terminal. It reaches osslsigncode through -readpass
#                         and a pipe, never on a command line, which every
#                         user of the machine can read in the process list.
# -ts URL                 an RFC 3161 time-stamp server, so that the
#                         signature stays valid after the certificate expires.
# OSSLSIGNCODE            the program to use (default: osslsigncode).
#
# OUT may be IN. OUT is written only when signing succeeded. Exit status 0 on
# success, 1 when signing failed, 2 on a wrong call or a missing certificate.
set -u
usage() {
  echo "usage: KORVANTA_SIGN_PKCS12=FILE [KORVANTA_SIGN_PASSWORD_FILE=FILE] tools/sign.sh [-ts URL] IN.exe OUT.exe" >&2
  exit 2
}
timestamp=
while [ $# -gt 0 ]; do
  case "$1" in
    -ts)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage; fi
      timestamp=$2
      shift 2
      ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
in=$1
out=$2
osslsigncode=${OSSLSIGNCODE:-osslsigncode}

pkcs12=${KORVANTA_SIGN_PKCS12:-}
if [ -z "$pkcs12" ]; then
  echo "sign.sh: no certificate: set KORVANTA_SIGN_PKCS12 to the PKCS#12 file of the code-signing certificate" >&2
  exit 2
fi
if [ ! -f "$pkcs12" ] || [ ! -r "$pkcs12" ]; then
  echo "sign.sh: cannot read the certificate file $pkcs12 (KORVANTA_SIGN_PKCS12)" >&2
  exit 2
fi
if [ ! -f "$in" ]; then
  echo "sign.sh: no such file: $in" >&2
  exit 2
fi
if ! command -v "$osslsigncode" >/dev/null; then
  echo "sign.sh: $osslsigncode not found (Debian: apt-get install osslsigncode)" >&2
  exit 2
fi

# The password never becomes an argument of any process: a password file is
# named to osslsigncode, a password from the environment goes through a pipe
# (printf is a builtin) and is not passed on in osslsigncode's environment.
password_file=${KORVANTA_SIGN_PASSWORD_FILE:-}
if [ -n "$password_file" ]; then
  if [ ! -f "$password_file" ] || [ ! -r "$password_file" ]; then
    echo "sign.sh: cannot read the password file $password_file (KORVANTA_SIGN_PASSWORD_FILE)" >&2
    exit 2
  fi
  password=
elif [ -n "${KORVANTA_SIGN_PASSWORD+set}" ]; then
  password=$KORVANTA_SIGN_PASSWORD
  password_file=/dev/stdin
elif [ -t 0 ]; then
  IFS= read -rs -p "Password of $pkcs12: " password
  echo >&2
  password_file=/dev/stdin
else
  echo "sign.sh: no password: set KORVANTA_SIGN_PASSWORD_FILE or KORVANTA_SIGN_PASSWORD" >&2
  exit 2
fi
unset KORVANTA_SIGN_PASSWORD

# Signed in a private folder beside OUT, moved into place only when complete.
work=$(mktemp -d "$(dirname -- "$out")/.sign.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# -n is the program name the elevation prompt shows. osslsigncode stores it
# as an ASCII (IA5) string, which Windows does not read as UTF-8: no en dash.
args=(sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -comm -n "Korvanta Windows Connector")
[ -n "$timestamp" ] && args+=(-ts "$timestamp")
args+=(-in "$in" -out "$work/signed.exe")

if ! printf '%s' "$password" | "$osslsigncode" "${args[@]}" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "sign.sh: signing $in failed" >&2
  exit 1
fi
chmod --reference="$in" "$work/signed.exe" 2>/dev/null || chmod 0755 "$work/signed.exe"
mv -f "$work/signed.exe" "$out" || exit 1
echo "signed: $out"
