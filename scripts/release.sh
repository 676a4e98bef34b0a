#!/usr/bin/env bash
# Makes the release package dist/Twinleaf-<version>.zip from the committed tree: exports
# HEAD twice into two folders, builds the package in release mode in each, checks that
# the two DLLs and zips are the same bytes, checks the package, then copies it to dist/.
# With --sign the DLL and twinleaf-check.exe of that package are signed (Authenticode,
# SHA-256), the signatures verified, and the package written anew with the checksums of
# the signed files.
#
#   bash scripts/release.sh [--sign CERT KEY | --sign-pkcs12 FILE] [--password-file FILE]
#                           [--timestamp URL] [--ca FILE]
#
#   --sign CERT KEY       the code-signing certificate (with any intermediate ones) and
#                         its private key, PEM or DER
#   --sign-pkcs12 FILE    the certificate and key in one PKCS#12 (.pfx, .p12) file
#   --password-file FILE  the password of the key or the PKCS#12 file; without it, the
#                         environment variable TWINLEAF_SIGN_PASSWORD when that is set
#   --timestamp URL       an RFC 3161 time-stamp server to countersign the signature
#   --ca FILE             the certificates the signature is verified against (default:
#                         the system's trusted ones)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"

# The files given are named as the caller sees them, before the script moves elsewhere;
# a file that cannot be read stops the release before the builds.
absolute() {
  [ -r "$1" ] || { echo "release: cannot read $1" >&2; exit 2; }
  case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac
}
signing=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sign)
      [ $# -ge 3 ] || { echo "release: --sign needs the certificate and the key" >&2; exit 2; }
      signing+=(--cert "$(absolute "$2")" --key "$(absolute "$3")"); shift 3 ;;
    --sign-pkcs12|--password-file|--ca)
      [ $# -ge 2 ] || { echo "release: $1 needs a file" >&2; exit 2; }
      option=$1
      [ "$option" = --sign-pkcs12 ] && option=--pkcs12
      signing+=("$option" "$(absolute "$2")"); shift 2 ;;
    --timestamp)
      [ $# -ge 2 ] || { echo "release: --timestamp needs the server's URL" >&2; exit 2; }
      signing+=(--timestamp "$2"); shift 2 ;;
    -h|--help) twinleaf_help "$0"; exit 0 ;;
    *) echo "release: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
signers=0
for arg in "${signing[@]}"; do
  case "$arg" in --cert|--pkcs12) signers=$((signers + 1)) ;; esac
done
if [ "$signers" -gt 1 ]; then
  echo "release: give one signer: --sign or --sign-pkcs12, once" >&2
  exit 2
fi
if [ ${#signing[@]} -gt 0 ] && [ "$signers" = 0 ]; then
  echo "release: --password-file, --timestamp and --ca go with --sign or --sign-pkcs12" >&2
  exit 2
fi
signed=${signing[*]:+1}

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
for file in bin/Twinleaf.dll bin/twinleaf-check.exe "dist/$name"; do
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

package=$work/one/build/dist/$name
if [ -n "$signed" ]; then
  echo "Signing Twinleaf.dll and twinleaf-check.exe ..."
  mkdir -p "$work/signed"
  python3 "$root/release/sign.py" --zip "$package" --out "$work/signed/$name" "${signing[@]}"
  package=$work/signed/$name
  python3 "$root/tests/release/check_package.py" --objdump i686-w64-mingw32-objdump --signed \
    --guide "$work/one/source/docs/guide-ja.md" --source "$work/one/source" \
    --build "$work/one/build" "$package" "$version"
fi

mkdir -p "$root/dist"
cp "$package" "$package.sha256" "$root/dist/"
echo
echo "Release package of $commit${signed:+, signed}: $root/dist/$name"
echo "Its SHA-256, in $root/dist/$name.sha256:"
cat "$root/dist/$name.sha256"
