# Sourced by tools/wine-prefix.sh ($prefix, $log, WINEPREFIX set) under set -e:
# a failing step must not end the making of the prefix.
#
# Wine has no Segoe UI, the face the program asks for. Wine's font replacement
# key maps it to Open Sans from Debian's fonts-open-sans (drawn by Steve
# Matteson, who also drew Segoe UI), so screenshots show metrics close to the
# real ones instead of a random fallback. The two weights the program uses
# (400 and 600) are copied into the prefix's Fonts folder so that they do not
# depend on the host's font configuration. Open Sans has no arrows ("→" in the
# instance hint): a font link lets DejaVu Sans (fonts-dejavu-core) supply
# such glyphs, as Windows' own font linking would.
#
# Managed=N: on Xvfb there is no window manager, and Wine then draws the
# window frames and captions itself, so screenshots show the whole window.
# Its caption buttons are Marlett glyphs (fonts-wine).
fonts="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts"
for font in /usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf \
            /usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf \
            /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
            /usr/share/wine/fonts/marlett.ttf; do
  if [ -f "$font" ]; then
    cp "$font" "$fonts/"
  else
    echo "20-fonts.sh: $font missing; screenshots fall back to Wine's default fonts" >>"$log"
  fi
done
timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'Open Sans' /f >>"$log" 2>&1 </dev/null || true
for face in 'Segoe UI' 'Open Sans'; do
  timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >>"$log" 2>&1 </dev/null || true
done
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$log" 2>&1 </dev/null || true
