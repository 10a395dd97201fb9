#!/usr/bin/env bash
# Builds in Release and measures the plugin against this machine's limits, from one run.
# The image (300 MB or more) is made once in build-release/bench-data and kept.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build="$here/build-release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarko-bench cdrTarko cdrtarko
mkdir -p "$build/bench-data"
"$build/bench/tarko-bench" "$build/bench-data"
