#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (60 by default),
# after replaying the inputs of crashes found earlier. Every run is under memory caps: an
# input that makes a reader hold more than a few hundred MB, or ask for more in one
# allocation, is a finding like a crash.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
caps=(-rss_limit_mb=${FUZZ_RSS_MB:-512} -malloc_limit_mb=${FUZZ_MALLOC_MB:-256} -timeout=30)
# A smaller quarantine than AddressSanitizer's default, which alone would take half the cap.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARKO_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
declare -A corpus=([CueSheet]=cue [TocSheet]=toc [ControlFile]=ccd [SubchannelFiles]=subchannel
                   [CompressedImage]=compressed [SettingsFile]=settings [WaveHeader]=wave
                   [Chd]=chd [Ecm]=ecm [Pbp]=pbp [Mds]=mds [Nrg]=nrg [Ppf]=ppf [AudioTrack]=audio [Dat]=dat
                   [DiscId]=discid)
targets=(CueSheet TocSheet ControlFile SubchannelFiles CompressedImage SettingsFile WaveHeader Chd Ecm
         Pbp Mds Nrg Ppf AudioTrack Dat DiscId)
# One target: its regressions replayed, then its run; what it prints goes to its log.
fuzzTarget() {
    local target=$1 name=${corpus[$1]}
    local work="$build/corpus-$name" replay
    mkdir -p "$work"
    # Called where set -e does not hold (left of ||): each step checks its own failure.
    if [ -d "$here/fuzz/regressions/$name" ]; then
        replay=$("$build/fuzz$target" "${caps[@]}" "$here/fuzz/regressions/$name"/* 2>&1) || {
            echo "$replay" | tail -n 20
            echo "fuzz$target fails on its regressions" >&2
            return 1
        }
        echo "$replay" | tail -n 1
    fi
    echo "fuzz$target: ${seconds}s"
    (cd "$build" && "$build/fuzz$target" -max_total_time="$seconds" "${caps[@]}" -print_final_stats=1 \
        -artifact_prefix="$build/crash-$name-" "$work" "$here/fuzz/corpus/$name" 2>&1 |
        grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==.*ERROR|SUMMARY|.*(out-of-memory|malloc\(.*\) exceeds))" || true)
    if ls "$build"/crash-"$name"-* >/dev/null 2>&1; then
        echo "fuzz$target found a crash: $(ls "$build"/crash-"$name"-*)" >&2
        return 1
    fi
}
# Each target runs on one core: half the cores run targets side by side, the rest are left
# to what runs beside (the Windows dependencies' build). Logs are printed in order after.
jobs=${FUZZ_JOBS:-$(($(nproc) / 2))}
[ "$jobs" -ge 1 ] || jobs=1
failed=0
rm -f "$build"/fuzz-*.failed
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    (fuzzTarget "$target" || touch "$build/fuzz-$target.failed") >"$build/fuzz-$target.log" 2>&1 &
done
wait
for target in "${targets[@]}"; do
    cat "$build/fuzz-$target.log"
    [ ! -e "$build/fuzz-$target.failed" ] || failed=1
done
exit "$failed"
