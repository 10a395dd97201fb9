#!/usr/bin/env bash
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the audio,
# compression, digest and storage tests (the code with threads) under ThreadSanitizer. Needs a
# display for the GUI tests (test.sh provides one).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARKO_SANITIZE=address,undefined >/dev/null
cmake --build "$here/build-asan" -j"$jobs"
# The display libraries keep caches until exit; everything else must be freed.
LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$here/build-asan" --output-on-failure -j"$jobs"

cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARKO_SANITIZE=thread >/dev/null
cmake --build "$here/build-tsan" -j"$jobs" --target unit_tests
# A hang fails the run in bounded time instead of running until something kills it.
TSAN_OPTIONS="halt_on_error=1" timeout 1200 "$here/build-tsan/tests/unit_tests" --gtest_filter='Audio*:Compressed*:Chd*:Digests*:StorageFaults*:Preload*'
