#!/usr/bin/env bash
# Soak: drives the whole stack many times the way users do, and the test suite at high
# parallelism beside it, with every crash written down by Wine's debugger; prints a
# summary at the end. Not part of the test command. Builds with debug information into
# its own folder (TWINLEAF_BUILD, default <root>/build-soak).
#
#   bash scripts/soak.sh [--runs N] [--pages P] [--suites S] [--jobs J] [--desks D]
#                        [--seed X] [--minutes M]
#   bash scripts/soak.sh --stress [--suites S] [--jobs J] [--minutes M]
#
#   --runs N    document runs through the desk host (default 300)
#   --pages P   A3 pages of each long document (default 160)
#   --suites S  runs of the whole test suite beside them (default 20)
#               Each kind goes on until the other has reached its count as well, so
#               the load lasts to the end: N and S are the least numbers of runs.
#   --jobs J    parallel tests in each suite run (default: the number of cores)
#   --desks D   desk processes at once (default 2)
#   --seed X    seed of the random choices, to repeat a soak
#   --minutes M no run starts after M minutes; the runs under way finish and the
#               summary follows (as it does when soak.py gets SIGTERM)
#   --stress    no document runs: the suite only, S rounds (default 20) at -j of twice the
#               cores (or J), beside a busy loop on every core, for at most M minutes
#               (default 35); shows whether the tests that wait for the work hold on a
#               machine slower than they are
# The summary's table goes to <build>/soak.md (with --stress, <build>/stress.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
case "${1:-}" in
  -h|--help) twinleaf_help "$0"; exit 0 ;;
esac
twinleaf_setup "$root"
build=${TWINLEAF_BUILD:-$root/build-soak}
mkdir -p "$build"
build=$(cd "$build" && pwd)
twinleaf_build_with_debug_info "$root" "$build"

# The documents and the runs use Japanese names and texts.
twinleaf_japanese_locale
rm -rf "$build/soak"
# Every crash of a soak program, test runs included, leaves its backtrace here.
export TWINLEAF_CRASH_FOLDER="$build/soak/crashes"
. "$root/scripts/wine-session.sh"
wine_session_start "$build"
twinleaf_under_wine_locale python3 "$root/scripts/soak.py" --root "$root" --build "$build" "$@"
