#!/usr/bin/env bash
# Runs every test: installs what is missing, builds everything, then runs CTest under Wine,
# printing a line per stage; the full output goes to <build>/test.log.
# Extra arguments go to ctest (e.g. -R xdw, -L ui). TWINLEAF_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
build=${TWINLEAF_BUILD:-$root/build}
mkdir -p "$build"
log=$(cd "$build" && pwd)/test.log
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "First run: it installs what is missing (as root), builds everything, the test"
  echo "programs included (about 3 min on two cores), makes a Wine prefix (about 10 s)"
  echo "and runs every test (about 5 min on two cores). The build folder grows to about"
  echo "700 MB, 590 MB of it the Wine prefix."
fi
echo "Full log: $log"
twinleaf_talk "$log"
twinleaf_build_what="everything: the plug-in, the stand-ins, the package and the test programs"
twinleaf_prepare "$root"

. "$root/scripts/wine-session.sh"
wine_session_start "$build"
twinleaf_full_volume_mount "$build"
twinleaf_nolink_volume_mount "$build"
twinleaf_share_link "$build"
twinleaf_stage "run: ctest under Wine, $(nproc) at once (the UI tests one at a time)"
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@" 2>&1 | tee -a "$log" || status=$?
twinleaf_full_volume_unmount
twinleaf_nolink_volume_unmount
twinleaf_stage "done: $([ "$status" = 0 ] && echo "every test passed" || echo "some failed (status $status)"); full log: $log"
exit "$status"
