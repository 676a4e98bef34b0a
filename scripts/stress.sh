#!/usr/bin/env bash
# Stress: the whole test suite, round after round, at -j of twice the cores, beside a
# busy loop on every core; nothing is run again. Shows whether the tests that wait for
# the work (the run, UI and scale tests) hold on a machine that is slower than they
# are. Not part of the test command.
#
#   bash scripts/stress.sh [--rounds N] [--minutes M]
#
#   --rounds N   rounds of the whole suite (default 20)
#   --minutes M  no round starts after M minutes (default 35)
#
# Builds with debug information into TWINLEAF_BUILD (default <root>/build-stress), so
# that a crash's backtrace from Wine's debugger names functions and lines; backtraces go
# to <build>/stress/crashes, each round's output to <build>/stress/round-N.log. Prints a
# line per round and a summary; exits 0 only when every round passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=20
minutes=35
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    -h|--help) sed -n 2,16p "$0"; exit 0 ;;
    *) echo "stress: unknown option: $1" >&2; exit 1 ;;
  esac
done

. "$root/scripts/build.sh"
bash "$root/scripts/setup.sh"
build=${TWINLEAF_BUILD:-$root/build-stress}
mkdir -p "$build"
build=$(cd "$build" && pwd)
# Backtraces need debug information: a folder configured otherwise is configured again.
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$build/CMakeCache.txt"; then
  rm "$build/CMakeCache.txt"
fi
twinleaf_build "$root" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

out="$build/stress"
rm -rf "$out"
mkdir -p "$out"
export TWINLEAF_CRASH_FOLDER="$out/crashes"
. "$root/scripts/wine-session.sh"
wine_session_start "$build"
twinleaf_full_volume_mount "$build"

cores=$(nproc)
busy=()
stop_all() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
  twinleaf_full_volume_unmount
  wine_session_stop
}
trap stop_all EXIT
for _ in $(seq 1 "$cores"); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done

echo "stress: $rounds rounds of the whole suite at -j $((2 * cores)) beside $cores busy loops," \
  "none started after $minutes minutes"
cd "$build"
deadline=$(( $(date +%s) + minutes * 60 ))
passed=0 run=0 streak=0 best=0
failures=()
for round in $(seq 1 "$rounds"); do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "stress: the time is up after $run rounds"
    break
  fi
  run=$round
  log="$out/round-$round.log"
  began=$(date +%s)
  status=0
  ctest --output-on-failure --timeout 600 -j "$((2 * cores))" >"$log" 2>&1 || status=$?
  took=$(( $(date +%s) - began ))
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest status $status)")
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    streak=$((streak + 1))
    [ "$streak" -gt "$best" ] && best=$streak
    echo "round $round: $summary (${took} s)"
  else
    streak=0
    failed=$(sed -n 's/^ *[0-9]* - \(.*\) (.*)$/\1/p' "$log" | paste -sd ' ' -)
    failures+=("round $round: ${failed:-see $log}")
    echo "round $round: $summary (${took} s); failed: ${failed:-see $log}"
  fi
done

echo "stress: $passed of $run rounds passed in full; longest run of passing rounds: $best"
for line in "${failures[@]}"; do echo "  $line"; done
crashes=$(find "$out/crashes" -name 'crash-*.txt' 2>/dev/null | wc -l)
echo "stress: $crashes backtraces in $out/crashes"
[ "$passed" = "$run" ] && [ "$run" = "$rounds" ]
