#!/usr/bin/env bash
# Makes the release package dist/Twinleaf-<version>.zip from the committed tree: exports
# HEAD twice into two folders, builds the package in release mode in each, checks that
# the two DLLs and zips are the same bytes, checks the package, then copies it to dist/.
#
#   bash scripts/release.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
bash "$root/scripts/setup.sh"

cd "$root"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: the work tree has changes that are not committed; commit them first" >&2
  exit 1
fi
commit=$(git rev-parse --short HEAD)
# The package's entries carry the commit's date, so a rebuild of it gives the same bytes.
epoch=$(git log -1 --format=%ct HEAD)

work=$root/build-release
rm -rf "$work"
for run in one two; do
  mkdir -p "$work/$run/source" "$work/$run/build"
  git archive HEAD | tar -x -C "$work/$run/source"
  echo "Building the package from $commit in $work/$run ..."
  twinleaf_build "$work/$run/source" "$work/$run/build" --target twinleaf_package \
    -DTWINLEAF_RELEASE_TIME="$epoch"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/one/build/CMakeCache.txt")
name=Twinleaf-$version.zip
for file in bin/Twinleaf.dll "dist/$name"; do
  if ! cmp -s "$work/one/build/$file" "$work/two/build/$file"; then
    echo "release: the two builds differ in $file:" >&2
    sha256sum "$work/one/build/$file" "$work/two/build/$file" >&2
    exit 1
  fi
done
echo "Both builds gave the same DLL and package."

python3 "$root/tests/release/check_package.py" --objdump i686-w64-mingw32-objdump \
  --guide "$work/one/source/docs/guide-ja.md" --source "$work/one/source" --build "$work/one/build" \
  "$work/one/build/dist/$name" "$version"

mkdir -p "$root/dist"
cp "$work/one/build/dist/$name" "$root/dist/$name"
echo
echo "Release package of $commit: $root/dist/$name"
(cd "$root/dist" && sha256sum "$name")
