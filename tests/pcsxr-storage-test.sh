#!/usr/bin/env bash
# PCSX-Reloaded (Debian's pcsxr) on a display with the storage failing under it, the plugin
# free to show its windows: a disc whose program reads its sectors for ever, retrying a
# sector the drive answers with an error (tools/ReadingDisc.h). With "readahead" 0 the image
# is cut to nothing while the game reads, until the plugin has answered a read failed (the
# game's screen turns red: it got the drive's error), then put back: the game must go on to
# the end of its pass. With "preload" 1 the image is moved away once the disc is in memory:
# the game reads on and the storage is never missed. A window would hold the game; so would
# a read that never answers. Skipped (77) where pcsxr or a display is missing.
#   pcsxr-storage-test.sh PLUGIN.so cdrtarko tarko-mkdisc WORKFOLDER
set -uo pipefail
plugin=$1 tool=$2 mkdisc=$3 work=$4
source "$(dirname "$0")/pcsxr-host.sh"
if ! command -v import >/dev/null; then
    echo "skipped: needs import (apt-get install imagemagick) for the screenshots"
    exit 77
fi
image=$work/reads.bin
"$mkdisc" reads "$image" || exit 1
cp "$image" "$work/kept.bin" || exit 1
"$tool" config set autorun "$image" || exit 1
"$tool" config set readahead 0 || exit 1
"$tool" config set retryseconds 1 || exit 1

failures=0
fail() {
    echo "FAIL ($run): $*"
    failures=$((failures + 1))
}
start() {
    run=$1
    timeout -k 5 60 "$pcsxr" -runcd >"$work/$run.out" 2>"$work/$run.err" &
    emulator=$!
}
# Waits up to 30 s (under load too) for a trace line matching $1 while pcsxr runs.
waitFor() {
    local waited
    for ((waited = 0; waited < 300; waited++)); do
        grep -aq -- "$1" "$work/$run.out" && return 0
        kill -0 "$emulator" 2>/dev/null || break
        sleep 0.1
    done
    fail "no trace line '$1'"
    return 1
}
# The colour of the game's screen, as #RRGGBB.
colour() {
    timeout -k 2 10 import -silent -window root -crop 1x1+100+100 -depth 8 txt:- 2>/dev/null |
        grep -o '#[0-9A-F]\{6\}' | head -1
}
# Waits up to 20 s for the screen to be $1.
waitForColour() {
    local waited seen
    for ((waited = 0; waited < 40; waited++)); do
        seen=$(colour)
        [ "$seen" = "$1" ] && return 0
        sleep 0.5
    done
    fail "the screen is $seen, not $1"
    return 1
}
stop() {
    kill -0 "$emulator" 2>/dev/null || fail "pcsxr is not running"
    kill "$emulator" 2>/dev/null
    wait "$emulator" 2>/dev/null
    if [ "$failures" -gt 0 ]; then
        echo "--- $run: trace and errors"
        cat "$work/$run.out" "$work/$run.err"
    fi
}
started='^Drive error: CDRgetTD track 2'
passed='^Drive error: CDRreadTrack 99:00:00'
red='#C00000' green='#00C000'

# The storage fails under the game and comes back.
start failing
if waitFor "$started"; then
    sleep 0.5 # some sectors read
    : >"$image"
    waitFor '^Storage failed: .*reads.bin cannot be read (.*); retrying for 1.0 s$' &&
        waitFor '^Drive error: CDRreadTrack .*the sector at .* cannot be read' &&
        waitForColour "$red"
    grep -aq "$passed" "$work/$run.out" && fail "the pass ended before the storage failed"
    sleep 1 # the game's retries meet the storage still away
    cat "$work/kept.bin" >"$image"
    waitFor '^Storage back: .*reads.bin reads again$' && waitFor "$passed" &&
        waitForColour "$green"
fi
stop
told=$(grep -a -c '^Storage ' "$work/$run.out")
[ "$told" = 2 ] || fail "$told lines on the storage, not one failed and one back"

# The disc in memory: the storage may go.
"$tool" config set preload 1 || exit 1
start preloaded
if waitFor '^Preload: the disc is in memory' && waitFor "$started"; then
    mv "$image" "$work/away.bin"
    grep -aq "$passed" "$work/$run.out" && fail "the pass ended before the image went away"
    waitFor "$passed" && waitForColour "$green"
    grep -aq '^Storage failed' "$work/$run.out" && fail "the storage was missed"
fi
stop

[ "$failures" -eq 0 ] || exit 1
echo "ok: pcsxr went on once the storage was back, and with the disc in memory without it"
