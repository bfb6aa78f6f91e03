# Sourced by tools/wine-prefix.sh ($prefix, $log, $here, WINEPREFIX set) under
# set -e: a failing step must not end the making of the prefix.
# The CA of the loopback HTTPS test server (tests/support/test_server.h): made
# fresh with every prefix, that is once per test run, and trusted in this
# prefix's LocalMachine Root store only, never on the host. The Windows build's
# ctest fixture serves with it (--ca-dir $prefix/korvanta-test-ca). The
# importer comes from the build tree that holds the prefix.
ca_dir="$prefix/korvanta-test-ca"
importer="$(dirname "$prefix")/tools/windows/import_ca.exe"
if [ ! -f "$importer" ]; then
  echo "10-test-ca.sh: $importer not built yet; the HTTPS tests will not trust their server" >&2
elif ! python3 "$here/../tests/support/https_test_server.py" make-ca --ca-dir "$ca_dir" >>"$log" 2>&1; then
  echo "10-test-ca.sh: making the test CA failed (see $log)" >&2
elif ! timeout 120 wine "$importer" <"$ca_dir/ca.pem" >>"$log" 2>&1; then
  echo "10-test-ca.sh: importing the test CA into the prefix failed (see $log)" >&2
fi
