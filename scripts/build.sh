# Sourced: configures and builds the project.
# twinleaf_build ROOT BUILD [--target NAME]... [-DVAR=VALUE ...]: builds everything, or only
# the targets named; the -D settings go to the first configure of BUILD.
twinleaf_build() {
  local root=$1 build=$2
  shift 2
  local targets=() settings=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --target) targets+=("$2"); shift 2 ;;
      *) settings+=("$1"); shift ;;
    esac
  done
  # A folder configured by another user (root's demo, then the tests as the ordinary user)
  # may name a Python that this user cannot run (one in root's home): configured again.
  local python
  python=$(sed -n 's/^_*Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null | head -n 1 ||
    true)
  if [ -n "$python" ] && [ ! -x "$python" ]; then
    rm -f "$build/CMakeCache.txt"
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    twinleaf_stage "configuration: cmake, into $build"
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >"$build/configure.log" 2>&1 || {
      _twinleaf_keep "$build/configure.log"
      cat "$build/configure.log" >&2
      _twinleaf_failure_shown=1
      return 1
    }
    _twinleaf_keep "$build/configure.log"
  else
    twinleaf_stage "configuration: $build is configured already"
  fi
  local goal=()
  [ ${#targets[@]} = 0 ] || goal=(--target "${targets[@]}")
  twinleaf_stage "build: ${twinleaf_build_what:-${targets[*]:-everything}}, on $(nproc) cores"
  local status=0
  {
    cmake --build "$build" "${goal[@]}" -j "$(nproc)" -- --no-print-directory 2>&1 &&
      status=0 || status=$?
    # On a line of its own, even after output that did not end its last line.
    printf '\n%s%s\n' "$_twinleaf_status_mark" "$status"
  } | _twinleaf_build_progress "$build/build.log" || status=$?
  _twinleaf_keep "$build/build.log"
  if [ "$status" != 0 ]; then
    twinleaf_show_failure "$build/build.log"
    echo "build failed; full log: $build/build.log" >&2
    _twinleaf_failure_shown=1
    return 1
  fi
}

# The stages of a talking run (the demo, the test command): twinleaf_talk LOG makes
# twinleaf_stage print a line per stage, after the time since the run began, and keep the
# full output of every stage in LOG; without it they print nothing. Each stage's own time
# is printed at its end. When the script exits, a closing line gives the total with every
# stage's time, and a failed run names the stage it failed in with the last lines of that
# stage's output; the summary (what the run was, its times, the notes of
# twinleaf_talk_note) goes to LOG's name with -times.txt for .log as well.
# `twinleaf_talk LOG append` goes on with a run that an earlier process of the same script
# began and handed over with twinleaf_talk_hand_over: its log, its start and its stages'
# times come along, and only the last process gives the closing lines.
twinleaf_talk() {
  _twinleaf_log=$1
  _twinleaf_summary=${1%.log}-times.txt
  _twinleaf_stage_times=()
  if [ "${2:-}" = append ] && [ -n "${TWINLEAF_TALK_START_MS:-}" ]; then
    _twinleaf_talk_start=$TWINLEAF_TALK_START_MS
    [ -z "${TWINLEAF_TALK_TIMES:-}" ] || IFS='|' read -r -a _twinleaf_stage_times <<<"$TWINLEAF_TALK_TIMES"
  else
    : >"$_twinleaf_log"
    _twinleaf_talk_start=$(_twinleaf_now_ms)
  fi
  _twinleaf_talk_handed_over=
  _twinleaf_stage_name=
  _twinleaf_notes=()
  _twinleaf_failure_shown=
  _twinleaf_talk_what="$(basename "$0"), $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) of $(nproc --all) cores, Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), $(wine --version 2>/dev/null || echo 'no wine yet')"
  twinleaf_at_exit _twinleaf_talk_end
}

twinleaf_stage() {
  [ -n "${_twinleaf_log:-}" ] || return 0
  _twinleaf_stage_close
  local took=$(( ($(_twinleaf_now_ms) - _twinleaf_talk_start) / 1000 ))
  printf '[%d:%02d] %s\n' $(( took / 60 )) $(( took % 60 )) "$*"
  printf '\n== %s\n' "$*" >>"$_twinleaf_log"
  _twinleaf_stage_name=${1%%:*}
  _twinleaf_stage_start=$(_twinleaf_now_ms)
  _twinleaf_stage_line=$(wc -l <"$_twinleaf_log")
}

# Before the run goes on in another process (exec, or a child as another user): closes
# the stage under way and exports the start and the stages' times for its twinleaf_talk
# LOG append; this process then gives no closing lines of its own, unless it fails before
# the hand-over is used.
twinleaf_talk_hand_over() {
  _twinleaf_stage_close
  export TWINLEAF_TALK_START_MS=$_twinleaf_talk_start
  export TWINLEAF_TALK_TIMES
  TWINLEAF_TALK_TIMES=$(IFS='|'; echo "${_twinleaf_stage_times[*]}")
  _twinleaf_talk_handed_over=1
}

# A line for the end of the run, after its total, and for its summary (the demo's
# sizes, say).
twinleaf_talk_note() {
  _twinleaf_notes+=("$*")
}

_twinleaf_now_ms() {
  local now=${EPOCHREALTIME/[.,]/}
  echo $(( now / 1000 ))
}

# A duration in milliseconds as a person reads it: 0.4 s, 9.4 s, 26 s, 4 min 12 s.
_twinleaf_duration() {
  local ms=$1 s
  if [ "$ms" -lt 10000 ]; then
    printf '%d.%d s' $(( ms / 1000 )) $(( ms % 1000 / 100 ))
    return
  fi
  s=$(( (ms + 500) / 1000 ))
  if [ "$s" -lt 60 ]; then printf '%d s' "$s"; else printf '%d min %d s' $(( s / 60 )) $(( s % 60 )); fi
}

_twinleaf_stage_close() {
  [ -n "${_twinleaf_stage_name:-}" ] || return 0
  local took
  took=$(_twinleaf_duration $(( $(_twinleaf_now_ms) - _twinleaf_stage_start )))
  printf '    %s took %s\n' "$_twinleaf_stage_name" "$took"
  _twinleaf_stage_times+=("$_twinleaf_stage_name $took")
  _twinleaf_failed_stage=$_twinleaf_stage_name
  _twinleaf_stage_name=
}

# The end of a talking run, from the exit trap: closes the last stage, names the stage a
# failed run stopped in and why, and gives the total.
_twinleaf_talk_end() {
  local status=$1 stage_line=${_twinleaf_stage_line:-0}
  # The process the run was handed to has given the closing lines.
  [ -z "$_twinleaf_talk_handed_over" ] || return 0
  _twinleaf_stage_close
  local total times
  total=$(_twinleaf_duration $(( $(_twinleaf_now_ms) - _twinleaf_talk_start )))
  times=$(IFS=,; echo "${_twinleaf_stage_times[*]}")
  times=${times//,/, }
  if [ "$status" != 0 ]; then
    echo >&2
    echo "$(basename "$0"): failed in its stage \"${_twinleaf_failed_stage:-start}\" (exit status $status)." >&2
    if [ -n "$_twinleaf_failure_shown" ]; then
      echo "The reason is in the lines above." >&2
    elif [ "$(wc -l <"$_twinleaf_log")" -gt "$stage_line" ]; then
      echo "The last lines of its output:" >&2
      tail -n +$(( stage_line + 1 )) "$_twinleaf_log" | grep -v '^$' | tail -n 15 | sed 's/^/    /' >&2
    else
      echo "It wrote nothing to the log; its messages, if any, are above." >&2
    fi
  fi
  echo "total $total: $times"
  local entry
  for entry in "${_twinleaf_notes[@]}"; do echo "$entry"; done
  echo "Full log: $_twinleaf_log"
  {
    echo "$_twinleaf_talk_what"
    [ "$status" = 0 ] || echo "FAILED (exit status $status) in ${_twinleaf_failed_stage:-start}"
    for entry in "${_twinleaf_stage_times[@]}"; do echo "$entry"; done
    echo "total $total"
    for entry in "${_twinleaf_notes[@]}"; do echo "$entry"; done
  } >"$_twinleaf_summary"
}

# twinleaf_at_exit COMMAND: runs COMMAND, with the script's exit status as its argument,
# when the script exits; the latest registered runs first.
_twinleaf_exit_actions=()
twinleaf_at_exit() {
  _twinleaf_exit_actions=("$1" "${_twinleaf_exit_actions[@]}")
  trap '_twinleaf_exit $?' EXIT
}
_twinleaf_exit() {
  local status=$1 action
  trap - EXIT
  for action in "${_twinleaf_exit_actions[@]}"; do
    "$action" "$status" || true
  done
  exit "$status"
}

# Runs a command with its output into the log of a talking run (or nowhere).
twinleaf_logged() {
  "$@" >>"${_twinleaf_log:-/dev/null}" 2>&1
}

_twinleaf_keep() {
  [ -z "${_twinleaf_log:-}" ] || cat "$1" >>"$_twinleaf_log"
}

# Reads the build tool's output into LOG; in a talking run, shows how far it is from
# its "[ NN%]" lines and the steps done (files compiled, programs linked, tools run):
# in place on a terminal, else a line at every tenth.
_twinleaf_status_mark="build tool's exit status: "
_twinleaf_build_progress() {
  local log=$1 line percent=0 steps=0 shown=-1 status=1
  : >"$log"
  while IFS= read -r line; do
    if [[ $line == "$_twinleaf_status_mark"* ]]; then
      status=${line#"$_twinleaf_status_mark"}
      continue
    fi
    printf '%s\n' "$line" >>"$log"
    [ -n "${_twinleaf_log:-}" ] || continue
    if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking|Generating|Making|Packaging) ]]; then
      percent=${BASH_REMATCH[1]}
      steps=$(( steps + 1 ))
    else
      continue
    fi
    if [ -t 1 ]; then
      printf '\r    %3d%%, %d steps done' "$percent" "$steps"
    elif [ $(( percent / 10 )) -gt "$shown" ]; then
      shown=$(( percent / 10 ))
      printf '    %3d%%, %d steps done\n' "$percent" "$steps"
    fi
  done
  if [ -n "${_twinleaf_log:-}" ] && [ -t 1 ] && [ "$steps" -gt 0 ]; then printf '\n'; fi
  if [ -n "${_twinleaf_log:-}" ] && [ "$steps" = 0 ] && [ "$status" = 0 ]; then
    echo "    up to date"
  fi
  return "$status"
}

# Shows why a build failed: the lines leading up to the first error (a compiler's
# "In file included from" and "In function" lines come before it), or the log's tail
# when no line names an error (a linker or tool that died without saying so).
twinleaf_show_failure() {
  local log=$1 first
  first=$(grep -n -m1 -E '(^|[: ])([Ee]rror|fatal error|undefined reference)' "$log" | cut -d: -f1)
  if [ -n "$first" ]; then
    sed -n "$(( first > 20 ? first - 20 : 1 )),$(( first + 20 ))p" "$log" >&2
  else
    tail -n 40 "$log" >&2
  fi
}

# twinleaf_prepare ROOT [--target NAME]...: installs what is missing, then builds into
# TWINLEAF_BUILD (default <root>/build), everything or the targets named; sets `build` to
# that folder's absolute path.
twinleaf_prepare() {
  local root=$1
  build=${TWINLEAF_BUILD:-$root/build}
  # A run whose root part installed already does not check again.
  [ -n "${_twinleaf_set_up:-}" ] || twinleaf_setup "$root"
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  twinleaf_build "$root" "$build" "${@:2}"
}

# The installs (only what is missing; the setup names what it installs).
twinleaf_setup() {
  twinleaf_stage "installs: checking the packages the build and the tests need"
  bash "$1/scripts/setup.sh"
}

# The Japanese locale for Wine's code page 932, for what runs under Wine only: the
# script's own tools keep the user's locale, so their messages stay in the user's
# language. Made by setup.sh, so asked for only after it. The `wine` of
# scripts/wine-session.sh and twinleaf_under_wine_locale take it.
twinleaf_japanese_locale() {
  if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
    echo "the ja_JP.UTF-8 locale is missing; scripts/setup.sh makes it (as root)" >&2
    return 1
  fi
  export TWINLEAF_WINE_LOCALE=ja_JP.UTF-8
}

# Runs a command that starts Windows programs (a driver of ours) under that locale. `env`
# sets it for the command alone: the shell itself never takes it.
twinleaf_under_wine_locale() {
  env ${TWINLEAF_WINE_LOCALE:+LC_ALL=$TWINLEAF_WINE_LOCALE} "$@"
}

# Builds into BUILD with debug information, so that Wine's backtraces name functions and
# lines: a folder configured otherwise is configured again.
twinleaf_build_with_debug_info() {
  local root=$1 build=$2
  if [ -f "$build/CMakeCache.txt" ] &&
      ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$build/CMakeCache.txt"; then
    rm "$build/CMakeCache.txt"
  fi
  twinleaf_build "$root" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# A volume of its own at BUILD/NAME (default full-volume, 2 MB), a tmpfs: for the test
# of a destination that fills up, or the fault sweep's documents on another volume
# (mounting needs root; without it those are left out), its root owned by OWNER (default
# root). With a Wine prefix in use (WINEPREFIX), exports TWINLEAF_FULL_VOLUME, the
# volume's Windows path (twinleaf_full_volume_name); twinleaf_full_volume_unmount undoes
# only a mount made here.
twinleaf_full_volume_mount() {
  local full_volume="$1/${2:-full-volume}" size=${3:-2m} owner=${4:-root}
  _FULL_VOLUME_MOUNTED=
  mkdir -p "$full_volume"
  [ "$(id -u)" != 0 ] || chown "$owner:" "$full_volume"
  if [ "$(id -u)" = 0 ] && ! mountpoint -q "$full_volume" &&
      mount -t tmpfs -o "size=$size,uid=$(id -u "$owner"),gid=$(id -g "$owner"),mode=0755" \
        tmpfs "$full_volume" 2>/dev/null; then
    _FULL_VOLUME_MOUNTED=$full_volume
  fi
  [ -z "${WINEPREFIX:-}" ] || twinleaf_full_volume_name "$@"
}

# Exports TWINLEAF_FULL_VOLUME, the Windows path of the volume at BUILD/NAME, when one is
# mounted there.
twinleaf_full_volume_name() {
  local full_volume="$1/${2:-full-volume}"
  if mountpoint -q "$full_volume"; then
    export TWINLEAF_FULL_VOLUME
    TWINLEAF_FULL_VOLUME=$(winepath -w "$full_volume" 2>/dev/null)
  fi
}

# A share for the tests of documents on the network: Wine serves \\fileserver\docs from
# BUILD/share through the prefix's dosdevices/unc links, and the drive S: names the same
# folder. Exports TWINLEAF_SHARE (its UNC name), TWINLEAF_SHARE_DRIVE (S:) and
# TWINLEAF_SHARE_FOLDER (the same folder through the drive of the build tree).
twinleaf_share_link() {
  local share="$1/share"
  mkdir -p "$share" "$WINEPREFIX/dosdevices/unc/fileserver"
  ln -sfn "$share" "$WINEPREFIX/dosdevices/unc/fileserver/docs"
  ln -sfn "$share" "$WINEPREFIX/dosdevices/s:"
  export TWINLEAF_SHARE='\\fileserver\docs' TWINLEAF_SHARE_DRIVE='S:' TWINLEAF_SHARE_FOLDER
  TWINLEAF_SHARE_FOLDER=$(winepath -w "$share" 2>/dev/null)
}

# A volume without links at BUILD/nolink-volume: an exFAT image on a loop device, mounted
# through FUSE (as root; without root or the tools the test that needs it is skipped), its
# files owned by OWNER (default root; the uid and gid of the mount), for the test of a
# destination that makes no links. With a Wine prefix in use (WINEPREFIX), maps it as a
# drive (twinleaf_nolink_volume_name); twinleaf_nolink_volume_unmount undoes only what was
# made here.
twinleaf_nolink_volume_mount() {
  local folder="$1/nolink-volume" image="$1/nolink-volume.img" owner=${2:-root}
  _NOLINK_VOLUME_MOUNTED= _NOLINK_VOLUME_LOOP=
  mkdir -p "$folder"
  if [ "$(id -u)" = 0 ] && ! mountpoint -q "$folder" && command -v mkfs.exfat >/dev/null &&
      command -v mount.exfat-fuse >/dev/null; then
    rm -f "$image"
    if truncate -s 64M "$image" && mkfs.exfat "$image" >/dev/null 2>&1 &&
        _NOLINK_VOLUME_LOOP=$(losetup -f --show "$image" 2>/dev/null); then
      if mount.exfat-fuse -o "uid=$(id -u "$owner"),gid=$(id -g "$owner")" \
          "$_NOLINK_VOLUME_LOOP" "$folder" >/dev/null 2>&1; then
        _NOLINK_VOLUME_MOUNTED=$folder
      else
        losetup -d "$_NOLINK_VOLUME_LOOP" || true
        _NOLINK_VOLUME_LOOP=
        rm -f "$image"
      fi
    fi
  fi
  [ -z "${WINEPREFIX:-}" ] || twinleaf_nolink_volume_name "$1"
}

# Maps the volume at BUILD/nolink-volume, when one is mounted there, as drive X: of the
# prefix and exports TWINLEAF_NO_LINKS_VOLUME, its Windows path.
twinleaf_nolink_volume_name() {
  if mountpoint -q "$1/nolink-volume"; then
    ln -sfn "$1/nolink-volume" "$WINEPREFIX/dosdevices/x:"
    export TWINLEAF_NO_LINKS_VOLUME='X:'
  fi
}

twinleaf_nolink_volume_unmount() {
  if [ -n "${_NOLINK_VOLUME_MOUNTED:-}" ]; then
    # Lazily: a process of the run that still holds the volume must not keep it, and with
    # it the volume's own process and the run's mount namespace, alive for good.
    fusermount -uz "$_NOLINK_VOLUME_MOUNTED" 2>/dev/null || umount -l "$_NOLINK_VOLUME_MOUNTED" || true
    rm -f "$_NOLINK_VOLUME_MOUNTED.img"
  fi
  if [ -n "${_NOLINK_VOLUME_LOOP:-}" ]; then losetup -d "$_NOLINK_VOLUME_LOOP" || true; fi
  _NOLINK_VOLUME_MOUNTED= _NOLINK_VOLUME_LOOP=
}

twinleaf_full_volume_unmount() {
  if [ -n "${_FULL_VOLUME_MOUNTED:-}" ]; then umount "$_FULL_VOLUME_MOUNTED" || true; fi
  _FULL_VOLUME_MOUNTED=
}

# The help of a script: its opening comment, from its second line to the first line that
# is not a comment.
twinleaf_help() {
  awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$1"
}

# Names what a recorded run of this script printed (a summary that twinleaf_talk wrote,
# kept in docs/figures): its date, its cores and its total, and its notes.
twinleaf_recorded_run() {
  local file=$1
  [ -f "$file" ] || return 0
  echo "A recorded first run ($(head -n1 "$file" | cut -d, -f2,4 | sed 's/^ //')) took" \
    "$(sed -n 's/^total //p' "$file") (docs/figures/$(basename "$file") has its stages)."
  sed -n 's/^build folder: \(.*\)/It left a build folder of \1./p' "$file"
}

# Tells the end of a talking run that the failure's reason is on the terminal already.
twinleaf_failure_shown() {
  _twinleaf_failure_shown=1
}
