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
for target in CueSheet TocSheet ControlFile SubchannelFiles CompressedImage SettingsFile WaveHeader Chd Ecm Pbp Mds Nrg Ppf AudioTrack Dat DiscId; do
    name=${corpus[$target]}
    work="$build/corpus-$name"
    mkdir -p "$work"
    if [ -d "$here/fuzz/regressions/$name" ]; then
        "$build/fuzz$target" "${caps[@]}" "$here/fuzz/regressions/$name"/* 2>&1 | tail -n 1
    fi
    echo "fuzz$target: ${seconds}s"
    (cd "$build" && "$build/fuzz$target" -max_total_time="$seconds" "${caps[@]}" -print_final_stats=1 \
        -artifact_prefix="$build/crash-$name-" "$work" "$here/fuzz/corpus/$name" 2>&1 |
        grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==.*ERROR|SUMMARY|.*(out-of-memory|malloc\(.*\) exceeds))" || true)
    if ls "$build"/crash-"$name"-* >/dev/null 2>&1; then
        echo "fuzz$target found a crash: $(ls "$build"/crash-"$name"-*)" >&2
        exit 1
    fi
done
