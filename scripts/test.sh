#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest under Wine.
# Extra arguments go to ctest (e.g. -R xdw, -L ui). TWINLEAF_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
twinleaf_prepare "$root"

. "$root/scripts/wine-session.sh"
wine_session_start "$build"
twinleaf_full_volume_mount "$build"
twinleaf_share_link "$build"
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
twinleaf_full_volume_unmount
exit "$status"
