#!/usr/bin/env bash
# Soak: drives the whole stack many times the way users do, and the test suite at high
# parallelism beside it, with every crash written down by Wine's debugger; prints a
# summary at the end. Not part of the test command. Builds with debug information into
# its own folder (TWINLEAF_BUILD, default <root>/build-soak).
#
#   bash scripts/soak.sh [--runs N] [--pages P] [--suites S] [--jobs J] [--desks D]
#                        [--seed X]
#
#   --runs N    document runs through the desk host (default 300)
#   --pages P   A3 pages of each long document (default 160)
#   --suites S  runs of the whole test suite beside them (default 20)
#   --jobs J    parallel tests in each suite run (default: the number of cores)
#   --desks D   desk processes at once (default 2)
#   --seed X    seed of the random choices, to repeat a soak
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h|--help) sed -n 2,16p "$0"; exit 0 ;;
esac
export TWINLEAF_BUILD=${TWINLEAF_BUILD:-$root/build-soak}
export TWINLEAF_BUILD_TYPE=RelWithDebInfo
. "$root/scripts/build.sh"
twinleaf_prepare "$root"

# The documents and the runs use Japanese names and texts.
export LC_ALL=ja_JP.UTF-8
. "$root/scripts/wine-session.sh"
wine_session_start "$build"
python3 "$root/scripts/soak.py" --root "$root" --build "$build" "$@"
