#!/usr/bin/env bash
# The main job: installs what is missing, builds, makes a folder of sample documents and
# runs the split command on them through the desk host, unattended, then renders every
# output page and makes one contact sheet per document.
#
#   bash scripts/demo.sh [--larger] [--desk] [FOLDER]
#
#   --larger   answer the split-method dialog with "larger than the centre"
#   --desk     open the desk window for a person to use (needs a display in DISPLAY)
#   FOLDER     where the sample documents go (default: <build>/demo/documents)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
answer=centre
desk_mode=
folder=
for arg in "$@"; do
  case "$arg" in
    --larger) answer=larger ;;
    --desk) desk_mode=1 ;;
    -h|--help) sed -n 2,10p "$0"; exit 0 ;;
    -*) echo "demo: unknown option $arg" >&2; exit 2 ;;
    *) folder=$arg ;;
  esac
done

[ -n "${TWINLEAF_RERUN_FOR_LOCALE:-}" ] || echo "Installing what is missing and building ..."
. "$root/scripts/build.sh"
twinleaf_setup_for_japanese "$root" "$@"
twinleaf_prepare "$root"
bin=$build/bin

folder=${folder:-$build/demo/documents}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
pictures=$build/demo/pictures
mkdir -p "$pictures"

# Japanese names need the Japanese code page inside Wine.
twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
if [ -n "$desk_mode" ] && [ -n "${DISPLAY:-}" ]; then
  user_display=$DISPLAY
fi
wine_session_start "$build"

xdwdoc() { wine "$bin/xdwdoc.exe" "$@"; }
winpath() { winepath -w "$1" 2>/dev/null; }
page_count() {
  xdwdoc info --json "$(winpath "$1")" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["pages"]))'
}

# name|pages: A3 landscape and portrait mixed with A4, grey and colour, 300 dpi.
samples=(
  "plan.xdw|A3L@300:grey A4P@300:grey A3P@300:colour A3L@300:colour"
  "会議資料.xdw|A4P@300:colour A3L@300:colour A4L@300:grey"
  "scan-readonly.xdw|A3L@300:grey A3L@300:grey"
)
made=0
for entry in "${samples[@]}"; do
  name=${entry%%|*}
  if [ ! -f "$folder/$name" ]; then
    # shellcheck disable=SC2086
    xdwdoc new "$(winpath "$folder/$name")" ${entry#*|} >/dev/null
    made=1
  fi
done
chmod a-w "$folder/scan-readonly.xdw"
[ -f "$folder/notes.txt" ] || echo "Not a document: the command skips it." >"$folder/notes.txt"
if [ "$made" = 1 ]; then
  echo "Sample documents made in $folder"
else
  echo "Sample documents found in $folder (made by an earlier run)"
fi

shopt -s nullglob
before=$(cd "$folder" && ls -1)
if compgen -G "$folder/*-A3分割*" >/dev/null; then
  echo "Outputs of an earlier run are there: this run's outputs take the next free names (-2, -3, ...)."
fi

items=(plan.xdw 会議資料.xdw scan-readonly.xdw notes.txt)
if [ -n "$desk_mode" ]; then
  if [ -z "${user_display:-}" ]; then
    echo "demo: --desk needs a display (DISPLAY is not set)" >&2
    exit 2
  fi
  export DISPLAY=$user_display
  echo "Opening the desk window on $DISPLAY; select documents and run the command from its menu."
  wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")"
  exit 0
fi

echo
echo "Running the command on: ${items[*]} (split: $answer)"
start=$(date +%s%N)
wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")" \
  --run "${items[@]}" --answer "$answer" | python3 -c '
import sys
# The desk prints UTF-8; the plug-in diagnostic lines on the same output are Shift-JIS.
for raw in sys.stdin.buffer:
    raw = raw.rstrip(b"\r\n")
    try:
        line = raw.decode("utf-8")
    except UnicodeDecodeError:
        line = raw.decode("cp932", "replace")
    print("  desk: " + line, flush=True)
'
end=$(date +%s%N)
echo "Time taken: $(( (end - start) / 1000000 )) ms"

after=$(cd "$folder" && ls -1)
outputs=$(comm -13 <(echo "$before" | sort) <(echo "$after" | sort))
if [ -z "$outputs" ]; then
  echo "No new documents."
  exit 1
fi

echo
echo "New documents beside their sources:"
while IFS= read -r out; do
  source=$(sed -E 's/-A3分割(-[0-9]+)?(\.[^.]*)?$/\2/' <<<"$out")
  pictures_dir="$pictures/${out%.*}"
  rm -rf "$pictures_dir"
  mkdir -p "$pictures_dir"
  xdwdoc render "$(winpath "$folder/$out")" all "$(winpath "$pictures_dir")" --dpi 30 >/dev/null
  sheet="$pictures/${out%.*}-sheet.png"
  montage "$pictures_dir"/*.png -tile x1 -geometry +6+6 -background '#d0d0d0' "$sheet"
  printf '  %s: %s pages -> %s pages; contact sheet %s\n' "$out" \
    "$(page_count "$folder/$source")" "$(page_count "$folder/$out")" "$sheet"
done <<<"$outputs"
echo
echo "Page images of every output: $pictures"
