#!/usr/bin/env bash
# Fault sweep: every system call of the plug-in's own sequence in each run shape failed
# with each error of its row, and a crash at each, every run followed by one without a
# fault; prints a table and the problems found. Not part of the test command (its quick
# form is). Builds into TWINLEAF_BUILD (default <root>/build).
#
#   bash scripts/faults.sh [--quick] [--jobs N] [--shapes P] [--calls P] [--keep] [--verbose]
#
#   --quick    a few steps of one shape, as the test command runs it
#   --jobs N   desk runs at once (default: the number of cores)
#   --keep     keep the folders of every run, not only of those with a problem
#   --shapes P only the run shapes whose names match the pattern P
#   --calls P  only the calls whose names match the pattern P
#   --verbose  a line for every run
# As root, a volume of its own (build/faults-volume) gives the shapes with the documents
# on another volume than the temporary folder; without root they are left out. The table
# goes to build/faults.md (build/faults-quick.md with --quick).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
case "${1:-}" in
  -h|--help) twinleaf_help "$0"; exit 0 ;;
esac
twinleaf_prepare "$root"
twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
wine_session_start "$build"

twinleaf_full_volume_mount "$build" faults-volume 256m
other=()
if mountpoint -q "$build/faults-volume"; then other=(--other-volume "$build/faults-volume"); fi
status=0
twinleaf_under_wine_locale python3 "$root/scripts/faults.py" --build "$build" "${other[@]}" "$@" || status=$?
twinleaf_full_volume_unmount
exit "$status"
