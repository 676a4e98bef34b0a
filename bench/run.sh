#!/usr/bin/env bash
# Benchmark: installs what is missing, builds, and prints the table of bench/bench.py.
#   bash bench/run.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
twinleaf_prepare "$root"
# Output names carry Japanese characters, which the document tool opens by narrow path.
twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
wine_session_start "$build"
python3 "$root/bench/bench.py" --bin "$build/bin" --work "$build/bench" "$@"
