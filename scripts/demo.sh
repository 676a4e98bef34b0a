#!/usr/bin/env bash
# The main job: installs what is missing, builds only what it runs, makes a folder of
# sample documents and runs the split command on them through the desk host, unattended,
# then renders every output page and makes one contact sheet per document. Prints a line
# per stage; the full output goes to <build>/demo.log.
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

. "$root/scripts/build.sh"
build=${TWINLEAF_BUILD:-$root/build}
mkdir -p "$build"
log=$(cd "$build" && pwd)/demo.log
if [ -z "${TWINLEAF_RERUN_FOR_LOCALE:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "First run: it installs what is missing (as root), builds the plug-in, the two"
    echo "stand-ins and the document tool (about 30 s on two cores), makes a Wine prefix"
    echo "(about 10 s) and runs: about a minute in all. The build folder grows to about"
    echo "610 MB, 590 MB of it the Wine prefix. Later runs take about 10 s."
  fi
  echo "Full log: $log"
fi
twinleaf_talk "$log" ${TWINLEAF_RERUN_FOR_LOCALE:+append}
twinleaf_setup_for_japanese "$root" "$@"
twinleaf_build_what="the plug-in, the two stand-ins and the document tool"
twinleaf_prepare "$root" --target twinleaf_demo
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
twinleaf_stage "run: sample documents, the split through the desk host, pictures of the outputs"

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

# A one-page document of our own, split first in the same desk process: what a first run
# sets up once per process is then in place, and what the counted run leaves is its own.
warm_up=$build/demo/warm-up
mkdir -p "$warm_up"
rm -f "$warm_up/warm-up.xdw" "$warm_up/warm-up-A3分割.xdw"
twinleaf_logged xdwdoc new "$(winpath "$warm_up/warm-up.xdw")" A3L@100:grey

echo
echo "Running the command on: ${items[*]} (split: $answer)"
echo "  (desk: lines are the desk host's: the plug-in's calls and the dialogs it answers as a"
echo "  user would; plug-in: lines are the plug-in's own diagnostic output, a line per page"
echo "  it looks at: its number in the document as it stands, its width and height in"
echo "  0.01 mm and its paper size code; 8 and 9, A3 portrait and landscape, are split.)"
start=$(date +%s%N)
wine "$bin/desk.exe" --plugin "$(winpath "$bin/Twinleaf.dll")" --folder "$(winpath "$folder")" \
  --warm-up "$(winpath "$warm_up/warm-up.xdw")" \
  --run "${items[@]}" --answer "$answer" | python3 -c '
import re, sys
log = open(sys.argv[1], "a", encoding="utf-8")
counts = re.compile(r"left by the (warm-up )?run: handles (-?\d+), windows (-?\d+), threads (-?\d+)")
# The plug-in writes its diagnostic lines in Shift-JIS: a page line, or a failed call
# with its code.
diagnostic = re.compile(r"^\w+ error 0x[0-9a-f]+")
warm_up = None
started = False
for raw in sys.stdin.buffer:
    raw = raw.rstrip(b"\r\n")
    try:
        line, plugin = raw.decode("utf-8"), False
    except UnicodeDecodeError:
        line, plugin = raw.decode("cp932", "replace"), True
    plugin = plugin or bool(diagnostic.match(line))
    print(line, file=log, flush=True)
    m = counts.match(line)
    if not started and line.startswith("result:"):
        started = True
        print(" the warm-up run, on a one-page document of its own:")
    if m and m.group(1):
        warm_up = [int(n) for n in m.groups()[1:]]
        print("  desk: " + line)
        print(" the run:")
        continue
    if m:
        left = [int(n) for n in m.groups()[1:]]
        names = ("handles", "windows", "threads")
        print("  desk: " + line)
        if warm_up is not None:
            print("    (a first run in a process leaves what it sets up once: the warm-up run left")
            print("    %s; a run after it normally leaves 0 of each)"
                  % ", ".join("%s %d" % p for p in zip(names, warm_up)))
        if not any(left):
            print("    no leak")
        else:
            print("    left more than a run normally does: "
                  + ", ".join("%s %d" % p for p in zip(names, left) if p[1]))
        continue
    print(("  plug-in: " if plugin else "  desk: ") + line, flush=True)
' "$log"
end=$(date +%s%N)
echo "Time taken: $(( (end - start) / 1000000 )) ms (the warm-up run included)"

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
  twinleaf_logged xdwdoc render "$(winpath "$folder/$out")" all "$(winpath "$pictures_dir")" --dpi 30
  sheet="$pictures/${out%.*}-sheet.png"
  montage "$pictures_dir"/*.png -tile x1 -geometry +6+6 -background '#d0d0d0' "$sheet"
  printf '  %s: %s pages -> %s pages; contact sheet %s\n' "$out" \
    "$(page_count "$folder/$source")" "$(page_count "$folder/$out")" "$sheet"
done <<<"$outputs"
echo
echo "Page images of every output: $pictures"
echo "Full log: $log"
