# Sourced: configures and builds the project. TWINLEAF_BUILD_TYPE picks the CMake build
# type (default Release); a build folder configured for another type is configured again.
twinleaf_build() {
  local root=$1 build=$2 type=${TWINLEAF_BUILD_TYPE:-Release}
  if ! grep -qx "CMAKE_BUILD_TYPE:STRING=$type" "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE="$type" >"$build/configure.log" 2>&1 || {
      cat "$build/configure.log" >&2
      return 1
    }
  fi
  cmake --build "$build" -j "$(nproc)" -- --no-print-directory >"$build/build.log" 2>&1 || {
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
