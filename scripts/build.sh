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
  if [ ! -f "$build/CMakeCache.txt" ]; then
    twinleaf_stage "configuration: cmake, into $build"
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >"$build/configure.log" 2>&1 || {
      _twinleaf_keep "$build/configure.log"
      cat "$build/configure.log" >&2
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
    return 1
  fi
}

# The stages of a talking run (the demo, the test command): twinleaf_talk LOG [append]
# makes twinleaf_stage print a line per stage, after the time since the run began, and
# keeps the full output of every stage in LOG; without it they print nothing.
twinleaf_talk() {
  _twinleaf_log=$1
  [ -n "${2:-}" ] || : >"$_twinleaf_log"
  # Kept across the run again for the locale.
  export TWINLEAF_TALK_START=${TWINLEAF_TALK_START:-$(date +%s)}
}

twinleaf_stage() {
  [ -n "${_twinleaf_log:-}" ] || return 0
  local took=$(( $(date +%s) - TWINLEAF_TALK_START ))
  printf '[%d:%02d] %s\n' $(( took / 60 )) $(( took % 60 )) "$*"
  printf '\n== %s\n' "$*" >>"$_twinleaf_log"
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

# twinleaf_setup_for_japanese ROOT ARGS...: runs the setup for a script that switches to
# the Japanese locale, called with the script's own arguments. glibc reads the list of
# compiled locales once in a process: a shell that looked for its locale before the setup
# made the Japanese one (as bash does when it starts under LANG=C.UTF-8, say) cannot take
# it later, and bash warns "setlocale: LC_ALL: cannot change locale". Such a shell runs
# the script again, as a new process that finds the locale.
twinleaf_setup_for_japanese() {
  local root=$1
  shift
  # A run again for the locale comes straight after the setup.
  [ -n "${TWINLEAF_RERUN_FOR_LOCALE:-}" ] || twinleaf_setup "$root"
  _twinleaf_set_up=1
  if [ -n "$( (LC_ALL=ja_JP.UTF-8) 2>&1)" ] && [ -z "${TWINLEAF_RERUN_FOR_LOCALE:-}" ]; then
    TWINLEAF_RERUN_FOR_LOCALE=1 exec bash "$0" "$@"
  fi
}

# twinleaf_prepare ROOT [--target NAME]...: installs what is missing (unless
# twinleaf_setup_for_japanese has), then builds into TWINLEAF_BUILD (default
# <root>/build), everything or the targets named; sets `build` to that folder's
# absolute path.
twinleaf_prepare() {
  local root=$1
  build=${TWINLEAF_BUILD:-$root/build}
  if [ -z "${_twinleaf_set_up:-}" ]; then
    twinleaf_setup "$root"
  fi
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  twinleaf_build "$root" "$build" "${@:2}"
}

# The installs (only what is missing; the setup names what it installs).
twinleaf_setup() {
  twinleaf_stage "installs: checking the packages the build and the tests need"
  bash "$1/scripts/setup.sh"
}

# The Japanese locale for Wine's code page 932; made by setup.sh, so set only after it.
twinleaf_japanese_locale() {
  if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
    echo "the ja_JP.UTF-8 locale is missing; scripts/setup.sh makes it (as root)" >&2
    return 1
  fi
  export LC_ALL=ja_JP.UTF-8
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
# (mounting needs root; without it those are left out). Exports TWINLEAF_FULL_VOLUME,
# the volume's Windows path, when it is there; twinleaf_full_volume_unmount undoes only
# a mount made here.
twinleaf_full_volume_mount() {
  local full_volume="$1/${2:-full-volume}" size=${3:-2m}
  _FULL_VOLUME_MOUNTED=
  mkdir -p "$full_volume"
  if [ "$(id -u)" = 0 ] && ! mountpoint -q "$full_volume" &&
      mount -t tmpfs -o "size=$size" tmpfs "$full_volume" 2>/dev/null; then
    _FULL_VOLUME_MOUNTED=$full_volume
  fi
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
# through FUSE (as root; without root or the tools the tests that need it are skipped),
# writable by USER (default the caller; the uid and gid of the mount) and mapped as drive
# X:. Exports TWINLEAF_NOLINK_VOLUME, its Windows path, when it is there;
# twinleaf_nolink_volume_unmount undoes only what was made here.
twinleaf_nolink_volume_mount() {
  local folder="$1/nolink-volume" image="$1/nolink-volume.img" user=${2:-$(id -un)}
  _NOLINK_VOLUME_MOUNTED= _NOLINK_VOLUME_LOOP=
  mkdir -p "$folder"
  if [ "$(id -u)" = 0 ] && ! mountpoint -q "$folder" && command -v mkfs.exfat >/dev/null &&
      command -v mount.exfat-fuse >/dev/null; then
    rm -f "$image"
    if truncate -s 64M "$image" && mkfs.exfat "$image" >/dev/null 2>&1 &&
        _NOLINK_VOLUME_LOOP=$(losetup -f --show "$image" 2>/dev/null); then
      if mount.exfat-fuse -o "uid=$(id -u "$user"),gid=$(id -g "$user")" \
          "$_NOLINK_VOLUME_LOOP" "$folder" >/dev/null 2>&1; then
        _NOLINK_VOLUME_MOUNTED=$folder
      else
        losetup -d "$_NOLINK_VOLUME_LOOP" || true
        _NOLINK_VOLUME_LOOP=
      fi
    fi
  fi
  if mountpoint -q "$folder"; then
    ln -sfn "$folder" "$WINEPREFIX/dosdevices/x:"
    export TWINLEAF_NOLINK_VOLUME='X:'
  else
    echo "note: no volume without links (exFAT through FUSE needs root, exfatprogs and exfat-fuse); its tests are skipped" >&2
  fi
}

twinleaf_nolink_volume_unmount() {
  if [ -n "${_NOLINK_VOLUME_MOUNTED:-}" ]; then fusermount -u "$_NOLINK_VOLUME_MOUNTED" || umount "$_NOLINK_VOLUME_MOUNTED" || true; fi
  if [ -n "${_NOLINK_VOLUME_LOOP:-}" ]; then
    losetup -d "$_NOLINK_VOLUME_LOOP" || true
    rm -f "$(dirname "$_NOLINK_VOLUME_MOUNTED")/nolink-volume.img"
  fi
  _NOLINK_VOLUME_MOUNTED= _NOLINK_VOLUME_LOOP=
}

twinleaf_full_volume_unmount() {
  if [ -n "${_FULL_VOLUME_MOUNTED:-}" ]; then umount "$_FULL_VOLUME_MOUNTED" || true; fi
  _FULL_VOLUME_MOUNTED=
}
