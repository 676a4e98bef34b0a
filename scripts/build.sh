# Sourced: configures and builds the project into the folder given.
twinleaf_build() {
  local root=$1 build=$2
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 || {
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
