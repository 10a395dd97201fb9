#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest; then the sanitizer
# builds, a short fuzz run of every file reader, and the Windows build with its tests
# under Wine (TARKO_QUICK=1 skips those three). Ends with one line per stage.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# GUI tests need an X display; start a private one when there is none (after installing
# what provides it).
if [ -z "${DISPLAY:-}" ]; then
    "$here/scripts/setup.sh"
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$here/scripts/stages.sh"
trap stageSummary EXIT

# Each stage is bounded (scripts/stages.sh): a hang ends the run, red, naming the stage.
stage setup "$here/scripts/setup.sh"
quick=${TARKO_QUICK:-0}
# The Windows dependencies build from the start on what the other stages leave idle (the
# fuzz runs and most tests use one core); the Windows stage waits for them.
if [ "$quick" != 1 ]; then
    mkdir -p "$here/build-windows"
    nice -n 19 timeout -k 30 "$((${TARKO_STAGE_MINUTES:-45} * 60))" \
        bash "$here/scripts/windows.sh" --deps-only >"$here/build-windows/deps.log" 2>&1 &
    depsJob=$!
fi

build="$here/build"
build() {
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)"
}
stage build build
# Each test has its own limit too (tests/CMakeLists.txt), as has each program it starts.
stage --minutes 25 tests ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

if [ "$quick" != 1 ]; then
    stage sanitizers bash "$here/scripts/sanitize.sh"
    # CI gets a shorter fuzz run, so the whole run fits its time; FUZZ_SECONDS overrides.
    [ "${CI:-}" = true ] && export FUZZ_SECONDS=${FUZZ_SECONDS:-20}
    # Its runs bound themselves; the stage's limit is past their sum even on one core.
    fuzzMinutes=$((15 + ${FUZZ_SECONDS:-60} * 16 / 60))
    stage --minutes "$fuzzMinutes" fuzz bash "$here/scripts/fuzz.sh"
    # The dependencies' own job, so waited for here rather than in a stage.
    started=$SECONDS status=0
    wait "$depsJob" || status=$?
    [ "$status" = 0 ] || cat "$here/build-windows/deps.log" >&2
    result=
    [ "$status" != 124 ] || result="out of time (${TARKO_STAGE_MINUTES:-45} min)"
    stageRecord "windows dependencies" "$status" "$started" "$result"
    TARKO_DEPS_READY=1 bash "$here/scripts/windows.sh"
fi
