#!/usr/bin/env bash
# Remakes the pictures of the README and the guide under Xvfb with the Japanese font: the
# split-method dialog as it opens and with its box ticked, the progress dialog during a
# run, a failure message box, the desk window with its command on a folder of documents,
# a contact sheet of one document before and after the split, and one A3 page split each
# way. Writes docs/images/*.png, then checks that every title bar draws its buttons on
# the active caption's colour.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
mkdir -p "${TWINLEAF_BUILD:-$root/build}"
twinleaf_talk "$(cd "${TWINLEAF_BUILD:-$root/build}" && pwd)/screenshots.log"
twinleaf_prepare "$root"
bin=$build/bin

twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
. "$root/scripts/pictures.sh"
wine_session_start "$build"

work=$build/screenshots
rm -rf "$work"
mkdir -p "$work/run" "$work/fail" "$work/pages" "$work/centre" "$work/larger"
images=$root/docs/images
mkdir -p "$images"

# The documents lie in a folder as an office has one, on a shared drive D:, which the
# desk shows in its title bar; the drive is the prefix's only while this script runs.
drive=$WINEPREFIX/dosdevices/d:
if [ "$(readlink "$drive" 2>/dev/null)" = "$work/drive-d" ]; then
  rm -f "$drive"
fi
if [ -e "$drive" ] || [ -L "$drive" ]; then
  echo "screenshots: the Wine prefix has a drive D: already ($drive)" >&2
  exit 1
fi
mkdir -p "$work/drive-d/共有/企画部/会議資料"
ln -s "$work/drive-d" "$drive"
remove_drive() { rm -f "$drive"; }
twinleaf_at_exit remove_drive
docs_win='D:\共有\企画部\会議資料'
desk() { wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$docs_win" "$@"; }

twinleaf_stage "windows: the desk host runs the command and saves its windows"
twinleaf_logged wine "$bin/xdwdoc.exe" new "$docs_win\\企画書.xdw" \
  A3L@300:colour A4P@300:grey A3P@300:colour A3L@300:grey A3L@300:grey A3L@300:grey
twinleaf_logged wine "$bin/xdwdoc.exe" new "$docs_win\\scan.xdw" A3L@300:grey

twinleaf_logged desk --run 企画書.xdw --answer larger --screenshots "$(winpath "$work/run")"
# A save that fails (the disk is full: Windows error 112 as the document API gives it)
# shows the failure message of the document work.
XDWAPI_FAULTS='XDW_SaveDocument#1=0x80070070' \
  twinleaf_logged desk --run scan.xdw --answer centre --screenshots "$(winpath "$work/fail")"

# PNGs without the date ImageMagick would write: a picture remade unchanged keeps its bytes.
undated=(-define png:exclude-chunk=date,time)
pick() { ls "$1"/*-"$2".bmp | head -n1; }
convert "$(pick "$work/run" split-method)" "${undated[@]}" "$images/split-method.png"
convert "$(pick "$work/run" split-method-ticked)" "${undated[@]}" "$images/split-method-ticked.png"
convert "$(pick "$work/run" progress)" "${undated[@]}" "$images/progress.png"
convert "$(pick "$work/fail" desk)" "${undated[@]}" "$images/desk.png"
convert "$(pick "$work/fail" message)" "${undated[@]}" "$images/failure-message.png"

twinleaf_stage "documents: the contact sheet and the split pages, rendered and labelled"
# A contact sheet of the document before and after, each row titled with its file name and
# each page with its number.
twinleaf_before_after_sheet "$work/drive-d/共有/企画部/会議資料/企画書.xdw" \
  "$work/drive-d/共有/企画部/会議資料/企画書-A3分割.xdw" "$work/pages" "$images/contact-sheet.png" \
  "%dページ目" 24 "元の文書  企画書.xdw" "分割した文書  企画書-A3分割.xdw"
font=$(twinleaf_picture_font)

# One A3 landscape page and the two A4 pages each split method makes of it, labelled.
for method in centre larger; do
  folder=$work/$method
  twinleaf_logged wine "$bin/xdwdoc.exe" new "$(winpath "$folder/見本.xdw")" A3L@300:colour
  twinleaf_logged wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")" \
    --run 見本.xdw --answer "$method"
  # Rendered finer and scaled down, so the thin centre line (which the larger split
  # repeats near the inner edge of both pages) stays visible.
  twinleaf_logged wine "$bin/xdwdoc.exe" render "$(winpath "$folder/見本.xdw")" 1 "$(winpath "$folder/a3.png")" \
    --dpi 75
  twinleaf_logged wine "$bin/xdwdoc.exe" render "$(winpath "$folder/見本-A3分割.xdw")" all "$(winpath "$folder")" \
    --dpi 75
  mogrify -resize x360 "$folder"/*.png
  montage -font "$font" -pointsize 13 -label '見本.xdw  A3のページ' "$folder/a3.png" \
    -label '見本-A3分割.xdw  1ページ目' "$folder/page-001.png" \
    -label '見本-A3分割.xdw  2ページ目' "$folder/page-002.png" \
    -tile x1 -geometry +10+6 -background '#d0d0d0' "${undated[@]}" \
    "$images/split-$method.png"
done
twinleaf_stage "check: the title bars of the pictures"
python3 "$root/tests/release/check_title_bars.py" "$images"/{desk,failure-message,progress,split-method,split-method-ticked}.png
echo "Pictures written to $images"
