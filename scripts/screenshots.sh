#!/usr/bin/env bash
# Remakes the pictures of the README under Xvfb with the Japanese font: the split-method
# dialog, the progress dialog during a run, a failure message box, the desk window with
# its command, a contact sheet of one split document, and one A3 page split each way.
# Writes docs/images/*.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
twinleaf_prepare "$root"
bin=$build/bin

twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
wine_session_start "$build"

work=$build/screenshots
rm -rf "$work"
mkdir -p "$work/docs" "$work/run" "$work/fail" "$work/pages" "$work/centre" "$work/larger"
images=$root/docs/images
mkdir -p "$images"
winpath() { winepath -w "$1" 2>/dev/null; }
desk() { wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$work/docs")" "$@"; }

wine "$bin/xdwdoc.exe" new "$(winpath "$work/docs/企画書.xdw")" \
  A3L@300:colour A4P@300:grey A3P@300:colour A3L@300:grey A3L@300:grey A3L@300:grey >/dev/null
wine "$bin/xdwdoc.exe" new "$(winpath "$work/docs/scan.xdw")" A3L@300:grey >/dev/null

desk --run 企画書.xdw --answer larger --screenshots "$(winpath "$work/run")" >/dev/null
# A save that fails shows the failure message of the document work.
XDWAPI_FAULTS='XDW_SaveDocument#1=-32' \
  desk --run scan.xdw --answer centre --screenshots "$(winpath "$work/fail")" >/dev/null

pick() { ls "$1"/*-"$2".bmp | head -n1; }
convert "$(pick "$work/run" split-method)" "$images/split-method.png"
convert "$(pick "$work/run" progress)" "$images/progress.png"
convert "$(pick "$work/fail" desk)" "$images/desk.png"
convert "$(pick "$work/fail" message)" "$images/failure-message.png"

wine "$bin/xdwdoc.exe" render "$(winpath "$work/docs/企画書-A3分割.xdw")" all \
  "$(winpath "$work/pages")" --dpi 30 >/dev/null
montage "$work/pages"/*.png -tile x1 -geometry +6+6 -background '#d0d0d0' \
  "$images/contact-sheet.png"

# One A3 landscape page and the two A4 pages each split method makes of it, labelled.
# The Japanese font as its Debian package installs it.
font=$(dpkg-query -L fonts-ipafont-gothic | grep -m1 '/ipag\.ttf$')
for method in centre larger; do
  folder=$work/$method
  wine "$bin/xdwdoc.exe" new "$(winpath "$folder/見本.xdw")" A3L@300:colour >/dev/null
  wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")" \
    --run 見本.xdw --answer "$method" >/dev/null
  # Rendered finer and scaled down, so the thin centre line (which the larger split
  # repeats near the inner edge of both pages) stays visible.
  wine "$bin/xdwdoc.exe" render "$(winpath "$folder/見本.xdw")" 1 "$(winpath "$folder/a3.png")" \
    --dpi 75 >/dev/null
  wine "$bin/xdwdoc.exe" render "$(winpath "$folder/見本-A3分割.xdw")" all "$(winpath "$folder")" \
    --dpi 75 >/dev/null
  mogrify -resize x360 "$folder"/*.png
  montage -font "$font" -pointsize 13 -label 'A3のページ' "$folder/a3.png" \
    -label '1ページ目' "$folder/page-001.png" -label '2ページ目' "$folder/page-002.png" \
    -tile x1 -geometry +10+6 -background '#d0d0d0' -define png:exclude-chunk=date,time \
    "$images/split-$method.png"
done
echo "Pictures written to $images"
