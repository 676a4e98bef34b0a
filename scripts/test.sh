#!/usr/bin/env bash
# Runs every test: installs what is missing, builds everything, then runs CTest under Wine,
# printing a line per stage with its time and the total at the end; the full output goes
# to <build>/test.log, the times to <build>/test-times.txt.
#
#   bash scripts/test.sh [CTEST ARGUMENTS...]
#   bash scripts/test.sh --help
#
#   CTEST ARGUMENTS      go to ctest after its own (--output-on-failure --no-tests=error
#                        --timeout 600 -j <cores>), e.g. -R Split, -L cp1252, -j 6
#   TWINLEAF_BUILD       the build folder (default <root>/build)
#   TWINLEAF_USER        run as root: the ordinary user the build and the tests run as
#                        (default twinleaf, made if there is none)
#   TWINLEAF_WINEPREFIX  another Wine prefix (default <build>/wineprefix), the user's
# Run as root, it installs the packages that are missing (scripts/setup.sh: the cross
# compiler, CMake, Wine, Xvfb, the Japanese locale and the rest; apt-get reaches a Debian
# mirror), makes the user, hands the build folder to it (Wine takes a prefix only from its
# owner), mounts the 2 MB volume at <build>/full-volume and the exFAT volume without links
# at <build>/nolink-volume in a mount namespace of the run's own, and a view of the sources at /run/twinleaf/tree when the user cannot reach them
# where they are (a folder above them closed to others); then builds and runs the tests
# as the user, so that read-only files and folders the user may not write to behave as
# on Windows (root writes them all). Run as an ordinary user, it runs as that user: the
# packages must be there and the build folder the user's, and the tests of the two
# volumes are skipped. It fails when a test fails, when no test matches the arguments, and
# when the build fails; -h or --help prints this and runs nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
case "${1:-}" in
  -h|--help) twinleaf_help "$0"; exit 0 ;;
esac
build=${TWINLEAF_BUILD:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/test.log

# Sets `user` to the ordinary user the tests run as, made when missing (with a home, for
# the tools that keep caches and settings there).
test_user() {
  user=${TWINLEAF_USER:-twinleaf}
  if ! id -u "$user" >/dev/null 2>&1; then
    twinleaf_stage "user: making the ordinary user $user, who runs the build and the tests"
    useradd --create-home --shell /bin/bash --comment "Twinleaf tests" "$user"
  fi
  if [ "$(id -u "$user")" = 0 ]; then
    echo "test.sh: TWINLEAF_USER=$user is root; the tests need an ordinary user" >&2
    exit 1
  fi
}

# Hands BUILD to USER: Wine takes a prefix only from its owner, and root's own runs in the
# folder (the demo, the fault sweep) leave files of root's. Only a build folder is handed
# over: one that holds nothing but this run's log, or one that CMake configured.
hand_over() {
  local build=$1 user=$2
  [ -n "$(find "$build" -xdev ! -user "$user" -print -quit)" ] || return 0
  if [ -n "$(ls -A "$build" | grep -vx test.log)" ] && [ ! -f "$build/CMakeCache.txt" ]; then
    echo "test.sh: $build holds files but no build; name an empty or a build folder" \
      "with TWINLEAF_BUILD" >&2
    exit 1
  fi
  twinleaf_stage "build folder: handing $build over to $user"
  chown -R "$user:" "$build"
}

# Sets `reached` to a path by which USER reaches PATH: PATH itself when the user can read
# and enter it, else a view of it bound at VIEW (a mount of the run's own namespace).
reach() {
  local user=$1 path=$2 view=$3
  reached=$path
  runuser -u "$user" -- test -r "$path" -a -x "$path" && return 0
  twinleaf_stage "sources: $user cannot reach $path; a view of it at $view"
  mkdir -p "$view"
  mount --rbind "$path" "$view"
  views+=("$view")
  reached=$view
}

# The stages: root outside a mount namespace (installs, the user, the build folder), root
# inside one (the mounts), and the user (the build and the tests).
stage=${_TWINLEAF_TEST_STAGE:-}
[ "$(id -u)" = 0 ] || stage=user

# What a first run does, and where the full log goes.
first_lines() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "First run: $1builds everything, the test programs included, makes a Wine prefix"
    echo "and runs every test."
    twinleaf_recorded_run "$root/docs/figures/test-first-run.txt"
  fi
  echo "Full log: $log"
}

if [ -z "$stage" ]; then
  first_lines "it installs what is missing, then as the user ${TWINLEAF_USER:-twinleaf} it "
  twinleaf_talk "$log"
  twinleaf_setup "$root"
  test_user
  hand_over "$build" "$user"
  chown "$user:" "$log"
  # Its mounts are seen only by the run's processes and go when the run ends, however it
  # ends.
  if ! unshare --mount true 2>/dev/null; then
    echo "test.sh: as root it needs a mount namespace of its own (unshare --mount)," \
      "which this machine refuses" >&2
    exit 1
  fi
  twinleaf_talk_hand_over
  _TWINLEAF_TEST_STAGE=mounts exec unshare --mount --propagation private \
    bash "$root/scripts/test.sh" "$@"
fi

if [ "$stage" = mounts ]; then
  views=()
  twinleaf_talk "$log" append
  test_user
  # First the volume, so that a view of the tree holds it too.
  twinleaf_full_volume_mount "$build" full-volume 2m "$user"
  twinleaf_nolink_volume_mount "$build" "$user"
  reach "$user" "$root" /run/twinleaf/tree
  tree=$reached
  case "$build/" in
    "$root"/*) user_build=$tree${build#"$root"} ;;
    *) reach "$user" "$build" /run/twinleaf/build; user_build=$reached ;;
  esac
  status=0
  twinleaf_talk_hand_over
  # git refuses a checkout that another user owns unless told it is safe.
  (cd / && runuser -u "$user" -- env _TWINLEAF_TEST_STAGE=user \
    TWINLEAF_TALK_START_MS="$TWINLEAF_TALK_START_MS" TWINLEAF_TALK_TIMES="$TWINLEAF_TALK_TIMES" \
    TWINLEAF_BUILD="$user_build" GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory \
    GIT_CONFIG_VALUE_0="$tree" bash "$tree/scripts/test.sh" "$@") || status=$?
  # A view holds the volumes mounted below it as well: it goes first, or the volume
  # without links would stay mounted there, and its process with it.
  for view in "${views[@]}"; do umount -R -l "$view" || true; done
  twinleaf_full_volume_unmount
  twinleaf_nolink_volume_unmount
  exit "$status"
fi

# The user's stage: started by the root stages, or by the user.
if [ "${_TWINLEAF_TEST_STAGE:-}" = user ]; then
  twinleaf_talk "$log" append
  _twinleaf_set_up=1
else
  first_lines "it "
  twinleaf_talk "$log"
fi
twinleaf_build_what="everything: the plug-in, the stand-ins, the package and the test programs"
twinleaf_prepare "$root"

. "$root/scripts/wine-session.sh"
wine_session_start "$build"
twinleaf_full_volume_name "$build"
[ -n "${TWINLEAF_FULL_VOLUME:-}" ] ||
  twinleaf_stage "note: no volume at $build/full-volume (mounting it needs root): its test is skipped"
twinleaf_nolink_volume_name "$build"
[ -n "${TWINLEAF_NO_LINKS_VOLUME:-}" ] ||
  twinleaf_stage "note: no volume without links at $build/nolink-volume (an exFAT image mounted through FUSE needs root, exfatprogs and exfat-fuse): its test is skipped"
twinleaf_share_link "$build"
twinleaf_stage "run: ctest under Wine as $(id -un), $(nproc) at once (the UI tests one at a time)"
cd "$build"
status=0
ctest --output-on-failure --no-tests=error --timeout 600 -j "$(nproc)" "$@" 2>&1 |
  tee -a "$log" || status=$?
if [ "$status" = 0 ]; then
  twinleaf_talk_note "every test passed"
elif tail -n 5 "$log" | grep -q "No tests were found"; then
  twinleaf_failure_shown
  twinleaf_talk_note "FAILED: no test matches the arguments given to ctest ($*)"
else
  # CTest's list of the failed tests ends its output above.
  twinleaf_failure_shown
  twinleaf_talk_note "FAILED: some tests failed (status $status)"
fi
twinleaf_talk_note "build folder: $(du -sm "$build" | cut -f1) MB, $(du -sm "$WINEPREFIX" | cut -f1) MB of it the Wine prefix"
exit "$status"
