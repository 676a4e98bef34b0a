#!/usr/bin/env bash
# Runs every test: installs what is missing, builds everything, then runs CTest under Wine,
# printing a line per stage with its time and the total at the end; the full output goes
# to <build>/test.log, the times to <build>/test-times.txt.
# Extra arguments go to ctest (e.g. -R xdw, -L ui). TWINLEAF_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
build=${TWINLEAF_BUILD:-$root/build}
mkdir -p "$build"
log=$(cd "$build" && pwd)/test.log
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "First run: it installs what is missing (as root), builds everything, the test"
  echo "programs included, makes a Wine prefix and runs every test."
  twinleaf_recorded_run "$root/docs/figures/test-first-run.txt"
fi
echo "Full log: $log"
twinleaf_talk "$log"
twinleaf_build_what="everything: the plug-in, the stand-ins, the package and the test programs"
twinleaf_prepare "$root"

. "$root/scripts/wine-session.sh"
wine_session_start "$build"
twinleaf_full_volume_mount "$build"
twinleaf_share_link "$build"
twinleaf_stage "run: ctest under Wine, $(nproc) at once (the UI tests one at a time)"
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@" 2>&1 | tee -a "$log" || status=$?
twinleaf_full_volume_unmount
if [ "$status" = 0 ]; then
  twinleaf_talk_note "every test passed"
else
  # CTest's list of the failed tests ends its output above.
  twinleaf_failure_shown
  twinleaf_talk_note "some tests failed (status $status)"
fi
twinleaf_talk_note "build folder: $(du -sm "$build" | cut -f1) MB, $(du -sm "$WINEPREFIX" | cut -f1) MB of it the Wine prefix"
exit "$status"
