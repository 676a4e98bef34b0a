# Sourced: configures and builds the project.
# twinleaf_build ROOT BUILD [--target NAME] [-DVAR=VALUE ...]: builds everything, or only
# the target named; the -D settings go to the first configure of BUILD.
twinleaf_build() {
  local root=$1 build=$2
  shift 2
  local targets=() settings=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --target) targets=(--target "$2"); shift 2 ;;
      *) settings+=("$1"); shift ;;
    esac
  done
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >"$build/configure.log" 2>&1 || {
      cat "$build/configure.log" >&2
      return 1
    }
  fi
  cmake --build "$build" "${targets[@]}" -j "$(nproc)" -- --no-print-directory \
    >"$build/build.log" 2>&1 || {
    twinleaf_show_failure "$build/build.log"
    echo "build failed; full log: $build/build.log" >&2
    return 1
  }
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
  bash "$root/scripts/setup.sh"
  _twinleaf_set_up=1
  if [ -n "$( (LC_ALL=ja_JP.UTF-8) 2>&1)" ] && [ -z "${TWINLEAF_RERUN_FOR_LOCALE:-}" ]; then
    TWINLEAF_RERUN_FOR_LOCALE=1 exec bash "$0" "$@"
  fi
}

# Installs what is missing (unless twinleaf_setup_for_japanese has), then builds into
# TWINLEAF_BUILD (default <root>/build); sets `build` to that folder's absolute path.
twinleaf_prepare() {
  local root=$1
  build=${TWINLEAF_BUILD:-$root/build}
  if [ -z "${_twinleaf_set_up:-}" ]; then
    bash "$root/scripts/setup.sh"
  fi
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  twinleaf_build "$root" "$build"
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

twinleaf_full_volume_unmount() {
  if [ -n "${_FULL_VOLUME_MOUNTED:-}" ]; then umount "$_FULL_VOLUME_MOUNTED" || true; fi
  _FULL_VOLUME_MOUNTED=
}
