# Sourced by tools/wine-prefix.sh ($prefix, $log, WINEPREFIX set) under set -e:
# a failing step must not end the making of the prefix.
# The "browser" of the test prefix: browser_recorder.exe (tools/windows),
# registered as the open command of http and https, so that the program's
# pages go through the real shell and are recorded instead of starting
# anything. The log path is part of the registered command: the desktop's
# shell (explorer.exe) starts the recorder with its own environment, not the
# program's. Readers: tools/windows/browser_log.h, tools/flow.sh. The recorder
# comes from the build tree that holds the prefix
# (build/<preset>/wineprefix -> build/<preset>/tools/windows).
recorder="$(dirname "$prefix")/tools/windows/browser_recorder.exe"
if [ -f "$recorder" ]; then
  mkdir -p "$prefix/drive_c/korvanta-test"
  : >"$prefix/drive_c/korvanta-test/browser.log"
  cp "$recorder" "$prefix/drive_c/korvanta-test/browser_recorder.exe"
  for scheme in http https; do
    # Wine's own registration may ask for DDE first; the recorder speaks none.
    timeout 60 wine reg delete "HKCR\\$scheme\\shell\\open\\ddeexec" /f >>"$log" 2>&1 </dev/null || true
    timeout 60 wine reg add "HKCR\\$scheme" /ve /t REG_SZ /d "URL:$scheme" /f >>"$log" 2>&1 </dev/null || true
    timeout 60 wine reg add "HKCR\\$scheme" /v 'URL Protocol' /t REG_SZ /d '' /f >>"$log" 2>&1 </dev/null || true
    timeout 60 wine reg add "HKCR\\$scheme\\shell\\open\\command" /ve /t REG_SZ \
      /d '"C:\korvanta-test\browser_recorder.exe" --log "C:\korvanta-test\browser.log" "%1"' /f >>"$log" 2>&1 </dev/null || true
  done
  # Should anything still reach Wine's own winebrowser, it must not start a
  # browser of the host.
  timeout 60 wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d 'korvanta-no-host-browser' /f \
    >>"$log" 2>&1 </dev/null || true
else
  echo "30-browser.sh: $recorder not built yet; browser launches are not recorded" >>"$log"
fi
