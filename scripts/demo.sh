#!/usr/bin/env bash
# The main job: installs what is missing, builds only what it runs, makes a folder of
# sample documents and runs the split command on them through the desk host, unattended,
# then renders every page before and after and makes one contact sheet per document, in
# a folder of this run's own. Prints a line per stage with its time, and the total at the
# end; the full output goes to <build>/demo.log, the times to <build>/demo-times.txt.
#
#   bash scripts/demo.sh [--larger] [--desk] [FOLDER]
#
#   --larger   answer the split-method dialog with "larger than the centre"
#   --desk     open the desk window for a person to use (needs a display in DISPLAY)
#   FOLDER     where the sample documents go (default: <build>/demo/documents): a folder
#              you can write to, or one to make in a folder that is there
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"

# The arguments are checked before anything is installed or built.
refuse() {
  echo "demo: $*" >&2
  exit 2
}
answer=centre
desk_mode=
folder=
for arg in "$@"; do
  case "$arg" in
    --larger) answer=larger ;;
    --desk) desk_mode=1 ;;
    -h|--help) twinleaf_help "$0"; exit 0 ;;
    -*) refuse "unknown option $arg (see --help)" ;;
    *)
      [ -z "$folder" ] || refuse "one FOLDER only, not $folder and $arg (see --help)"
      folder=$arg ;;
  esac
done
if [ -n "$desk_mode" ] && [ -z "${DISPLAY:-}" ]; then
  refuse "--desk opens the desk window on your display, and DISPLAY is not set"
fi
if [ -n "$folder" ]; then
  if [ -e "$folder" ] && [ ! -d "$folder" ]; then
    refuse "$folder is not a folder"
  elif [ -d "$folder" ] && [ ! -w "$folder" ]; then
    refuse "cannot write to the folder $folder (the documents and their outputs go there)"
  elif [ ! -e "$folder" ]; then
    parent=$(dirname "$folder")
    [ -d "$parent" ] || refuse "cannot make the folder $folder: its parent $parent does not exist"
    [ -w "$parent" ] || refuse "cannot make the folder $folder: cannot write to $parent"
    made=$(mkdir "$folder" 2>&1) || refuse "cannot make the folder $folder: ${made#mkdir: }"
  fi
  folder=$(cd "$folder" && pwd)
fi

build=${TWINLEAF_BUILD:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/demo.log
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "First run: it installs what is missing (as root), builds the plug-in, the two"
  echo "stand-ins, the document tool and the test kit the desk host uses, makes a Wine"
  echo "prefix and runs; later runs only run."
  twinleaf_recorded_run "$root/docs/figures/demo-first-run.txt"
fi
echo "Full log: $log"
twinleaf_talk "$log"
twinleaf_build_what="the plug-in, the two stand-ins, the document tool and the test kit the desk host uses"
twinleaf_prepare "$root" --target twinleaf_demo
bin=$build/bin

folder=${folder:-$build/demo/documents}
mkdir -p "$folder"
# This run's pictures, apart from those of earlier runs, whatever their folder.
run=1
while [ -e "$build/demo/pictures/run-$run" ]; do run=$(( run + 1 )); done
pictures=$build/demo/pictures/run-$run
mkdir -p "$pictures"

# Japanese names need the Japanese code page inside Wine.
twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
. "$root/scripts/pictures.sh"
user_display=${DISPLAY:-}
wine_session_start "$build"
twinleaf_stage "samples: the sample documents in $folder"

xdwdoc() { wine "$bin/xdwdoc.exe" "$@"; }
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
    twinleaf_logged xdwdoc new "$(winpath "$folder/$name")" ${entry#*|}
    made=1
  fi
done
# Read-only for everyone, unless it is already (a sample of an earlier run, maybe
# another user's).
if [ -n "$(find "$folder/scan-readonly.xdw" -perm /222)" ]; then
  chmod a-w "$folder/scan-readonly.xdw"
fi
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
  export DISPLAY=$user_display
  echo "Opening the desk window on $DISPLAY; select documents and run the command from its menu."
  wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")"
  exit 0
fi

# A one-page document of our own, split first in the same desk process: what a first run
# sets up once per process is then in place, and what the counted run leaves is its own.
warm_up=$build/demo/warm-up
mkdir -p "$warm_up"
rm -f "$warm_up/warm-up.xdw" "$warm_up/warm-up-A3分割.xdw"
twinleaf_logged xdwdoc new "$(winpath "$warm_up/warm-up.xdw")" A3L@100:grey

twinleaf_stage "run: the split through the desk host, answered as a user would"
echo "Running the command on: ${items[*]} (split: $answer)"
start=$(date +%s%N)
wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")" \
  --warm-up "$(winpath "$warm_up/warm-up.xdw")" \
  --run "${items[@]}" --answer "$answer" |
  python3 "$root/scripts/demo_output.py" "$log" "$root/split/PaperSize.cpp" warm-up.xdw "${items[@]}"
end=$(date +%s%N)
echo "The desk process took $(( (end - start) / 1000000 )) ms, the warm-up run included."

after=$(cd "$folder" && ls -1)
outputs=$(comm -13 <(echo "$before" | sort) <(echo "$after" | sort))
if [ -z "$outputs" ]; then
  echo "No new documents." >&2
  exit 1
fi

twinleaf_stage "pictures: a contact sheet of each document before and after"
echo "New documents beside their sources:"
while IFS= read -r out; do
  source=$(sed -E 's/-A3分割(-[0-9]+)?(\.[^.]*)?$/\2/' <<<"$out")
  sheet="$pictures/${out%.*}.png"
  twinleaf_before_after_sheet "$folder/$source" "$folder/$out" "$pictures/${out%.*}" "$sheet" \
    "page %d" 30 "$source, before the split" "$out, after it"
  printf '  %s: %s pages -> %s pages; contact sheet %s\n' "$out" \
    "$(page_count "$folder/$source")" "$(page_count "$folder/$out")" "$sheet"
done <<<"$outputs"
echo "This run's contact sheets: $pictures"
twinleaf_talk_note "build folder: $(du -sm "$build" | cut -f1) MB, $(du -sm "$WINEPREFIX" | cut -f1) MB of it the Wine prefix"
