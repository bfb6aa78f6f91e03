# Sourced by tools/wine-prefix.sh ($prefix, $log, WINEPREFIX set) under set -e:
# a failing step must not end the making of the prefix.
# Wine has no Segoe UI, the face the program asks for. Wine's font replacement
# key maps it to Open Sans from Debian's fonts-open-sans (drawn by Steve
# Matteson, who also drew Segoe UI), so screenshots show metrics close to the
# real ones instead of a random fallback. The two weights the program uses
# (400 and 600) are copied into the prefix's Fonts folder so that they do not
# depend on the host's font configuration.
#
# Managed=N: on Xvfb there is no window manager, and Wine then draws the
# window frames and captions itself, so screenshots show the whole window.
opensans=/usr/share/fonts/truetype/open-sans
if [ -f "$opensans/OpenSans-Regular.ttf" ]; then
  mkdir -p "$prefix/drive_c/windows/Fonts"
  cp "$opensans/OpenSans-Regular.ttf" "$opensans/OpenSans-Semibold.ttf" "$prefix/drive_c/windows/Fonts/"
else
  echo "20-fonts.sh: $opensans missing (package fonts-open-sans); Segoe UI falls back to Wine's default" >>"$log"
fi
timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'Open Sans' /f >>"$log" 2>&1 </dev/null || true
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$log" 2>&1 </dev/null || true
