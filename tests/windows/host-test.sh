#!/usr/bin/env bash
# The cross-built host stand-in drives the DLL through its exports under Wine, with the
# plugin's settings in Wine's registry, as a Windows emulator would.
#   host-test.sh tarko-host.exe cdrTarko.dll cdrtarko.exe tarko-mkdisc.exe WORKFOLDER
set -uo pipefail
host=$1 dll=$2 tool=$3 mkdisc=$4 work=$5
key='HKCU\Software\Vision Thing\PSEmu Pro\CDR\TarkoCDR'
export WINEDEBUG=-all TARKOCDR_NO_GUI=1
passed=0 failed=0

check() { # name expected actual
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
        echo "ok   $1"
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}
windowsPath() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
setSetting() { wine reg add "$key" /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1; }
setting() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
# The answers of the stand-in, without the plugin's trace lines.
runHost() {
    local program=$1
    shift
    wine "$program" "$(windowsPath "$dll")" "$@" 2>"$work/stderr" | tr -d '\r' |
        grep -E '^(CD|id |verify|bytes|dump)' | grep -v '^CDInterface::'
}

rm -rf "$work"
mkdir -p "$work/disc"
wine "$mkdisc" demo "$(windowsPath "$work/disc")" >/dev/null 2>&1
wine reg delete "$key" /f >/dev/null 2>&1
cue=$(windowsPath "$work/disc/demo.cue")

# A cue disc named by the registry's autorun value: track table and every sector.
setSetting autorun "$cue"
check "cue disc opens from the registry's autorun value" \
"CDRinit 0
CDRopen 0
CDRgetTN 0 01 03
CDRgetTD 0 0 004200
CDRgetTD 1 0 000200
CDRgetTD 2 0 002000
CDRgetTD 3 0 003000
verify 00:02:00 3150/3150 sectors match
CDRclose 0" \
"$(runHost "$host" init open tn td:0 td:1 td:2 td:3 verify:00:02:00:3150 close)"
check "lastrun is written back to the registry" "$cue" "$(setting lastrun)"

# The host's executable name picks the time layout: ePSXe wants binary frame-second-minute.
cp "$host" "$work/ePSXe.exe"
check "a host named ePSXe.exe gets binary track times" \
"CDRopen 0
CDRgetTN 0 01 03
CDRgetTD 2 0 001400" \
"$(runHost "$work/ePSXe.exe" open tn td:2)"

# CD audio on SDL's disk writer: the bytes of track 2 from its start, unchanged at full volume.
setSetting volume 100
setSetting repeat playOne
audio=$work/audio.raw
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$(windowsPath "$audio") SDL_DISKAUDIODELAY=1 \
    runHost "$host" open play:00:20:00 sleep:1500 stop close >/dev/null
# SDL writes silent buffers while the device starts; the track follows them.
check "CD audio reaches the sound device bit-exact" "match" "$(python3 - "$audio" "$work/disc/demo.bin" <<'PY'
import sys
written = open(sys.argv[1], "rb").read()
image = open(sys.argv[2], "rb").read()
buffer = 9408  # 2352 stereo samples
start = 0
while written[start:start + buffer] == bytes(buffer):
    start += buffer
expected = image[(1500 - 150) * 2352:][:40 * 2352]
got = written[start:start + len(expected)]
print("match" if got == expected else f"differs: {len(written)} bytes written, first sound at {start}")
PY
)"

# A compressed image made by the Windows cdrtarko opens and reads like the raw one.
wine "$mkdisc" bin "$(windowsPath "$work/plain.bin")" 500 >/dev/null 2>&1
wine "$tool" compress "$(windowsPath "$work/plain.bin")" >/dev/null 2>&1
setSetting autorun "$(windowsPath "$work/plain.bin.bz")"
check "a .bz image reads byte-exact" \
"CDRopen 0
CDRgetTN 0 01 01
verify 00:02:00 500/500 sectors match" \
"$(runHost "$host" open tn verify:00:02:00:500)"

# A CHD image made by chdman (its default codecs: LZMA, deflate and FLAC) serves the same
# sectors as the cue sheet it was made from.
if command -v chdman >/dev/null; then
    mkdir -p "$work/chd"
    wine "$mkdisc" mixed "$(windowsPath "$work/chd")" >/dev/null 2>&1
    chdman createcd -f -i "$work/chd/mixed.cue" -o "$work/chd/mixed.chd" >/dev/null 2>&1
    for image in mixed.cue mixed.chd; do
        setSetting autorun "$(windowsPath "$work/chd/$image")"
        runHost "$host" open tn td:0 td:4 "dump:00:02:00:246=$(windowsPath "$work/chd/$image.dump")" \
            close >"$work/chd/$image.answers"
    done
    check "a CHD image opens with the disc's own table" \
"CDRopen 0
CDRgetTN 0 01 04
CDRgetTD 0 0 000521
CDRgetTD 4 0 000445
dump 00:02:00 246/246 sectors read
CDRclose 0" "$(cat "$work/chd/mixed.chd.answers")"
    check "a CHD image serves the sectors of its cue sheet" "same" \
        "$(cmp -s "$work/chd/mixed.cue.dump" "$work/chd/mixed.chd.dump" && echo same || echo differ)"
    # A host that exits with the CHD still open and reading ahead ends at once.
    setSetting autorun "$(windowsPath "$work/chd/mixed.chd")"
    check "a host exiting with a CHD open is not held up" "CDRopen 0
exited" "$(timeout 120 wine "$host" "$(windowsPath "$dll")" open read:00:02:00 read:00:02:01 \
            2>/dev/null | tr -d '\r' | grep -E '^CDRopen'; [ "${PIPESTATUS[0]}" = 0 ] && echo exited)"
else
    failed=$((failed + 1))
    echo "FAIL chdman (mame-tools) is not installed"
fi

# Paths in any language: a UTF-8 sheet and data file with Japanese and accented names,
# named by the registry's autorun value. Wine reads the command line in the locale's
# encoding: UTF-8 here.
export LANG=C.UTF-8
japanese="$work/ゲーム/Café"
mkdir -p "$japanese"
cp "$work/disc/demo.bin" "$japanese/ディスク 1.bin"
printf 'FILE "ディスク 1.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' \
    >"$japanese/ディスク 1.cue"
setSetting autorun "$(windowsPath "$japanese/ディスク 1.cue")"
check "a sheet and data file with Japanese and accented names open" \
"CDRopen 0
CDRgetTN 0 01 01
verify 00:02:00 3150/3150 sectors match" \
"$(runHost "$host" open tn verify:00:02:00:3150)"
# reg.exe's console output loses such names; the tool prints them as they are stored.
check "the autorun value keeps its Japanese name" "$(windowsPath "$japanese/ディスク 1.cue")" \
    "$(wine "$tool" config get autorun 2>/dev/null | tr -d '\r')"

# A sheet written by an older tool in the ANSI code page (Windows-1252, Wine's for this
# locale) naming Café.bin, in a folder whose name is UTF-8 and not Windows-1252: the
# name must become UTF-8 before it joins the folder.
cp "$work/disc/demo.bin" "$japanese/Café.bin"
printf 'FILE "Caf\xe9.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' \
    >"$japanese/ansi.cue"
setSetting autorun "$(windowsPath "$japanese/ansi.cue")"
check "a sheet in the ANSI code page finds Café.bin" \
"CDRopen 0
CDRgetTN 0 01 01
CDRgetTD 0 0 004400
CDRgetTD 1 0 000200
verify 00:02:00 3150/3150 sectors match" \
"$(runHost "$host" open tn td:0 td:1 verify:00:02:00:3150)"

# A path over 260 characters opens.
long=$work
while [ ${#long} -lt 300 ]; do long="$long/a-folder-with-a-rather-long-name"; done
mkdir -p "$long"
cp "$work/disc/demo.bin" "$long/game.bin"
printf 'FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >"$long/game.cue"
# winepath cuts such paths at 260 characters; Wine's drive Z: is the root.
setSetting autorun "Z:$(echo "$long/game.cue" | tr / '\\')"
check "an image past 260 characters of path opens (${#long} characters)" \
"CDRopen 0
verify 00:02:00 3150/3150 sectors match" \
"$(runHost "$host" open verify:00:02:00:3150)"

# A wildcard in a FILE name names no file: it is never expanded to the first match.
mkdir -p "$work/wild"
cp "$work/disc/demo.bin" "$work/wild/a.bin"
printf 'FILE "*.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >"$work/wild/game.cue"
setSetting autorun "$(windowsPath "$work/wild/game.cue")"
check 'FILE "*.bin" is a missing file' "CDRopen -1" "$(runHost "$host" open)"

# A host that unloads the DLL with a disc open and CD audio playing, without CDRclose or
# CDRshutdown, goes on; loading it again works.
setSetting autorun "$cue"
check "unloading with a disc playing neither hangs nor crashes" \
"CDRopen 0
CDRplay 00:20:00 0
CDRinit 0
CDRopen 0
CDRgetTN 0 01 03
exited" \
"$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$(windowsPath "$work/unload.raw") SDL_DISKAUDIODELAY=1 \
    timeout 120 wine "$host" "$(windowsPath "$dll")" open play:00:20:00 sleep:300 reload init \
    open tn 2>/dev/null | tr -d '\r' | grep -E '^CD' | grep -v '^CDInterface::'
    [ "${PIPESTATUS[0]}" = 0 ] && echo exited)"

# A two-disc playlist with names in any language: disc 1 opens, the tool chooses disc 2
# while the host is paused, and on resuming disc 2 answers at once with the lid open.
printf '\xEF\xBB\xBF# two discs\r\nディスク 1.cue\r\n..\\..\\disc\\demo.cue\r\n' >"$japanese/ゲーム.m3u"
setSetting autorun "$(windowsPath "$japanese/ゲーム.m3u")"
setSetting disc ""
toolCommand="$(windowsPath "$tool") disc 2 >NUL"
check "a playlist swaps to disc 2 with the lid open, under Wine" \
"CDRopen 0
CDRgetTN 0 01 01
CDRclose 0
CDRopen 0
CDRgetTN 0 01 03
CDRgetTD 0 0 004200
CDRgetStatus 0 type 1 status 10 time 000000" \
"$(runHost "$host" open tn close "run:$toolCommand" open tn td:0 status)"
check "the disc chosen is remembered for the next process" \
"CDRopen 0
CDRgetTN 0 01 03
CDRgetStatus 0 type 1 status 20 time 000000" \
"$(runHost "$host" open tn status)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
