#!/usr/bin/env bash
# Benchmark: installs what is missing (the peers and numpy as well), builds, and prints
# the table of bench/bench.py, which it writes to build/bench.md (bench-quick.md) as well.
#   bash bench/run.sh [--quick] [--pages N] [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" libtiff-tools python3-numpy
. "$root/scripts/build.sh"
twinleaf_prepare "$root"
# Output names carry Japanese characters, which the document tool opens by narrow path.
twinleaf_japanese_locale
. "$root/scripts/wine-session.sh"
wine_session_start "$build"
export TWINLEAF_WINESERVER_PID=$_WINESERVER_PID
# Debian's interpreter, which has Debian's numpy.
twinleaf_under_wine_locale /usr/bin/python3 "$root/bench/bench.py" --bin "$build/bin" --work "$build/bench" "$@"
