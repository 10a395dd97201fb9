#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest; then the sanitizer
# builds, a short fuzz run of every file reader, and the Windows build with its tests
# under Wine (TARKO_QUICK=1 skips those three).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"

# GUI tests need an X display; start a private one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

if [ "${TARKO_QUICK:-0}" != 1 ]; then
    bash "$here/scripts/sanitize.sh"
    bash "$here/scripts/fuzz.sh"
    bash "$here/scripts/windows.sh"
fi
