#!/usr/bin/env bash
# The main job: installs what is missing and builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TWINLEAF_BUILD:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

bash "$root/scripts/setup.sh"
. "$root/scripts/build.sh"
twinleaf_build "$root" "$build"
echo "Built into $build/bin."
echo "The demo will run the split command through the desk host on generated documents;"
echo "until it lands, this builds everything. Run the tests with: bash scripts/test.sh"
