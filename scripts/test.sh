#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest under Wine.
# Extra arguments go to ctest (e.g. -R xdw, -L ui). TWINLEAF_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
twinleaf_prepare "$root"

. "$root/scripts/wine-session.sh"
wine_session_start "$build"
# A small volume of its own, for the test of a destination that fills up (mounting
# needs root; without it that test is skipped).
full_volume="$build/full-volume"
mkdir -p "$full_volume"
mounted=
if [ "$(id -u)" = 0 ] && ! mountpoint -q "$full_volume" &&
    mount -t tmpfs -o size=2m tmpfs "$full_volume" 2>/dev/null; then
  mounted=1
fi
if mountpoint -q "$full_volume"; then
  export TWINLEAF_FULL_VOLUME
  TWINLEAF_FULL_VOLUME=$(winepath -w "$full_volume" 2>/dev/null)
fi
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
if [ -n "$mounted" ]; then umount "$full_volume" || true; fi
exit "$status"
