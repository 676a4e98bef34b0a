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
    grep -E 'error|Error' -A3 "$build/build.log" | head -n 80 >&2
    echo "build failed; full log: $build/build.log" >&2
    return 1
  }
}

# Installs what is missing, then builds into TWINLEAF_BUILD (default <root>/build); sets
# `build` to that folder's absolute path.
twinleaf_prepare() {
  local root=$1
  build=${TWINLEAF_BUILD:-$root/build}
  bash "$root/scripts/setup.sh"
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  twinleaf_build "$root" "$build"
}
