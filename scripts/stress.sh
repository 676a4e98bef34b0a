#!/usr/bin/env bash
# Stress: the whole test suite, round after round, at -j of twice the cores, beside a
# busy loop on every core; nothing is run again. Shows whether the tests that wait for
# the work (the run, UI and scale tests) hold on a machine that is slower than they
# are. Not part of the test command.
#
#   bash scripts/stress.sh [--rounds N] [--minutes M] [--lanes L]
#
#   --rounds N   rounds of the whole suite (default 20)
#   --minutes M  no round starts that the last one's time says would end after M
#                minutes (default 35)
#   --lanes L    suites run at once, each in a build folder, Wine prefix, display and
#                wineserver of its own (default 1); the UI tests of one suite run one at
#                a time, so lanes are how more rounds fit in the time
#
# Builds with debug information into TWINLEAF_BUILD (default <root>/build-stress; lane
# K > 1 in that name with -K), so that a crash's backtrace from Wine's debugger names
# functions and lines. Each lane's backtraces go to <build>/stress/crashes, each round's
# output to <build>/stress/round-N.log. Prints a line per round and a summary; exits 0
# only when every round passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=20
minutes=35
lanes=1
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --lanes) lanes=$2; shift 2 ;;
    -h|--help) sed -n 2,20p "$0"; exit 0 ;;
    *) echo "stress: unknown option: $1" >&2; exit 1 ;;
  esac
done

. "$root/scripts/build.sh"
bash "$root/scripts/setup.sh"
base=${TWINLEAF_BUILD:-$root/build-stress}
folders=()
for lane in $(seq 1 "$lanes"); do
  build=$base
  [ "$lane" -gt 1 ] && build="$base-$lane"
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  twinleaf_build_with_debug_info "$root" "$build"
  rm -rf "$build/stress"
  mkdir -p "$build/stress"
  folders+=("$build")
done

cores=$(nproc)
jobs=$((2 * cores))
started=$(date +%s)
deadline=$((started + minutes * 60))
results=$(mktemp)

# One lane: rounds FIRST, FIRST + lanes, ... in its own Wine session; a line per round
# in the results file: round, status (0 passed), seconds, ctest's summary, failed tests.
run_lane() {
  local build=$1 first=$2
  export TWINLEAF_CRASH_FOLDER="$build/stress/crashes"
  . "$root/scripts/wine-session.sh"
  wine_session_start "$build"
  twinleaf_full_volume_mount "$build"
  trap 'twinleaf_full_volume_unmount; wine_session_stop' EXIT
  cd "$build"
  local round last=0 began status took summary failed log
  for ((round = first; round <= rounds; round += lanes)); do
    if [ $(( $(date +%s) + last )) -gt "$deadline" ]; then break; fi
    log="$build/stress/round-$round.log"
    began=$(date +%s)
    status=0
    ctest --output-on-failure --timeout 600 -j "$jobs" >"$log" 2>&1 || status=$?
    took=$(( $(date +%s) - began ))
    last=$took
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest status $status)")
    failed=$(sed -n 's/^ *[0-9]* - \(.*\) (.*)$/\1/p' "$log" | paste -sd ' ' -)
    printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$status" "$took" "$summary" "$failed" >>"$results"
    echo "round $round: $summary (${took} s)${failed:+; failed: $failed}"
  done
}

busy=()
lane_pids=()
stop_all() {
  local pid
  for pid in "${lane_pids[@]}" "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${lane_pids[@]}" "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  lane_pids=() busy=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 "$cores"); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done

echo "stress: $rounds rounds of the whole suite at -j $jobs in $lanes lane(s), beside" \
  "$cores busy loops, for at most $minutes minutes"
for lane in $(seq 1 "$lanes"); do
  run_lane "${folders[$((lane - 1))]}" "$lane" &
  lane_pids+=("$!")
done
for pid in "${lane_pids[@]}"; do wait "$pid" || true; done
lane_pids=()
stop_all

run=$(wc -l <"$results")
passed=0 streak=0 best=0
failures=()
while IFS=$'\t' read -r round status took summary failed; do
  if [ "$status" = 0 ]; then
    passed=$((passed + 1)) streak=$((streak + 1))
    if [ "$streak" -gt "$best" ]; then best=$streak; fi
  else
    streak=0
    failures+=("round $round: ${failed:-$summary}")
  fi
done < <(sort -n "$results")
rm -f "$results"
echo "stress: $passed of $run rounds passed in full, in $(( ($(date +%s) - started) / 60 )) minutes;" \
  "longest run of passing rounds in order: $best"
for line in "${failures[@]}"; do echo "  $line"; done
crashes=0
for build in "${folders[@]}"; do
  crashes=$((crashes + $(find "$build/stress/crashes" -name 'crash-*.txt' 2>/dev/null | wc -l)))
done
echo "stress: $crashes backtraces of crashes (in <build>/stress/crashes)"
[ "$passed" = "$run" ] && [ "$run" = "$rounds" ]
