#!/usr/bin/env bash
# PCSX-Reloaded (Debian's pcsxr) on a display, as users run it: the plugin free to show its
# windows (TARKOCDR_NO_GUI not set), a disc whose program asks the drive what it cannot
# answer. The game must go on past every question, each told once in the trace; a message
# box would hold it at the first. Skipped (77) where pcsxr or a display is missing.
#   pcsxr-test.sh PLUGIN.so cdrtarko tarko-mkdisc WORKFOLDER
set -uo pipefail
plugin=$1 tool=$2 mkdisc=$3 work=$4
source "$(dirname "$0")/pcsxr-host.sh"
"$mkdisc" asks "$work/asks.bin" || exit 1
"$tool" config set autorun "$work/asks.bin" || exit 1

timeout -k 5 60 "$pcsxr" -runcd >"$work/out" 2>"$work/err" &
emulator=$!
# The program asks its questions three times within a second of booting, then paints.
for ((waited = 0; waited < 300; waited++)); do
    grep -q '^Drive error: CDRplay' "$work/out" && break
    kill -0 "$emulator" 2>/dev/null || break
    sleep 0.1
done
sleep 2 # the later rounds: told once, so nothing more may appear
running=no
kill -0 "$emulator" 2>/dev/null && running=yes
kill "$emulator" 2>/dev/null
wait "$emulator" 2>/dev/null

expected="Drive error: CDRgetTD track 2: no such track: the last is 1
Drive error: CDRreadTrack 99:00:00: past the lead-out: the last sector is 00:02:31
Drive error: CDRgetBufferSub: no subchannel: \"Read subchannel data\" is off
Drive error: CDRplay 99:00:00: no CD audio to play there: the disc has no audio track"
told=$(grep -a '^Drive error: ' "$work/out")
if [ "$told" != "$expected" ] || [ "$running" != yes ]; then
    printf 'FAIL: still running: %s\n--- expected\n%s\n--- told\n%s\n--- output\n' "$running" \
        "$expected" "$told"
    cat "$work/out" "$work/err"
    exit 1
fi
echo "ok: pcsxr went on past every question, each told once"
