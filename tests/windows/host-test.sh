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
# Wine's drive Z: is the root, as winepath -w would say without a Wine process each time
# (each one costs seconds in the virtual machine).
windowsPath() {
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s' "${path//\//\\}"
}
setSetting() { wine reg add "$key" /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1; }
setting() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
# The answers of the stand-in, without the plugin's trace lines.
runHost() {
    local program=$1
    shift
    wine "$program" "$(windowsPath "$dll")" "$@" 2>"$work/stderr" | tr -d '\r' |
        grep -E '^(CD|id |verify|bytes|dump|GetlocP|LibCrypt key)' | grep -v '^CDInterface::'
}

# The autorun disc opens and its first SECTORS sectors equal the dump REFERENCE.
checkDump() { # name sectors reference
    check "$1" \
"CDRopen 0
dump 00:02:00 $2/$2 sectors read
same" \
"$(runHost "$host" open "dump:00:02:00:$2=$(windowsPath "$work/check.dump")"
    cmp -s "$3" "$work/check.dump" && echo same || echo differ)"
}

rm -rf "$work"
mkdir -p "$work/disc"
# Every program here is bounded: a hang fails the run, named, instead of holding it. chdman
# sometimes spins for ever, so it alone is tried again.
# Once a program hung on every try, the rest of the run does not wait for it again.
bounded() { # seconds tries program arguments...
    local seconds=$1 tries=$2 try status
    shift 2
    [ ! -e "$work/hung-$1" ] || return 124
    for ((try = 1; try <= tries; try++)); do
        status=0
        timeout -k 5 "$seconds" "$@" || status=$?
        [ "$status" = 124 ] || return "$status"
        echo "$1 did not finish in $seconds s (try $try of $tries): $*" | tee -a "$work/hung" >&2
    done
    [ "$tries" = 1 ] || touch "$work/hung-$1"
    return 124
}
wine() { bounded 300 1 wine "$@"; }
chdman() { bounded 60 3 chdman "$@"; }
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

# On a desktop, the Win32 windows free to open (TARKOCDR_NO_GUI not set): a host that asks
# every question a drive cannot answer goes on to its end, each kind told once in the trace;
# a message box (CDRtest, what a user asks for) holds it until somebody answers.
setSetting autorun "$(windowsPath "$work/plain.bin")"
desktopHost() { # seconds commands...
    local seconds=$1
    shift
    env -u TARKOCDR_NO_GUI timeout -k 5 "$seconds" wine "$host" "$(windowsPath "$dll")" "$@" \
        2>/dev/null | tr -d '\r'
    echo "status ${PIPESTATUS[0]}"
}
desktopHost 300 init open tn td:2 td:3 te:2 cdtd:2 read:00:08:50 buffer readcdda:00:08:51 \
    cdread:00:09:00 read:00:01:00 play:00:02:00 stop sub seek status close tn td:1 \
    read:00:02:00 status shutdown >"$work/desktop.out"
check "on a desktop, questions a drive cannot answer never hold the host" \
"CDRinit 0
CDRopen 0
CDRgetTN 0 01 01
CDRgetTD 2 -1 aaaaaa
CDRgetTD 3 -1 aaaaaa
CDRgetTE 2 -1 170 170 170
CD_GetTD 2 -1 aaaaaa
CDRreadTrack 00:08:50 -1 -
CDRgetBuffer zeros
CDRreadCDDA 00:08:51 -1 -
CD_Read 00:09:00 null
CDRreadTrack 00:01:00 0 pattern-bad
CDRplay 00:02:00 -1
CDRstop -1
CDRgetBufferSub null
CD_GetSeek null
CDRgetStatus 0 type 1 status 20 time 000100
CDRclose 0
CDRgetTN -1 01 01
CDRgetTD 1 -1 aaaaaa
CDRreadTrack 00:02:00 -1 -
CDRgetStatus -1 type 2863311530 status aaaaaaaa time aaaaaa
CDRshutdown 0
status 0" "$(grep -E '^(CD|status )' "$work/desktop.out" | grep -v '^CDInterface::')"
check "each kind is told once a disc, in the trace" \
"Drive error: CDRgetTD track 2: no such track: the last is 1
Drive error: CDRreadTrack 00:08:50: past the lead-out: the last sector is 00:08:49
Drive error: CDRplay 00:02:00: no CD audio to play there: the disc has no audio track
Drive error: CDRgetBufferSub: no subchannel: \"Read subchannel data\" is off
Drive error: CDRgetTN: no disc in the drive" "$(grep '^Drive error: ' "$work/desktop.out")"
check "on a desktop, a message box holds the host" "status 124" \
    "$(desktopHost 30 test tn | grep -E '^(CDRgetTN|status )')"

# A CHD image made by chdman (its default codecs: LZMA, deflate and FLAC) serves the same
# sectors as the cue sheet it was made from.
if type -P chdman >/dev/null; then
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

# Containers, patches and other tools' sheets through the DLL, with UTF-8 names where a
# name reaches a Windows call. The references: the cue sheet of the same disc, or the
# pattern every sector of a plain image carries.
more=$work/more
mkdir -p "$more"
wine "$mkdisc" mixed "$(windowsPath "$more")" >/dev/null 2>&1
setSetting autorun "$(windowsPath "$more/mixed.cue")"
runHost "$host" open "dump:00:02:00:246=$(windowsPath "$more/cue.dump")" close >/dev/null
# An ECM file the sheet does not name: it names mixed.bin, which is gone.
wine "$mkdisc" ecm "$(windowsPath "$more/mixed.bin")" "$(windowsPath "$more/mixed.bin.ecm")" \
    >/dev/null 2>&1
mv "$more/mixed.bin" "$more/mixed.orig"
checkDump "an ECM file serves its sheet's sectors" 246 "$more/cue.dump"

wine "$mkdisc" pbp "$(windowsPath "$work/plain.bin")" "$(windowsPath "$more/plain.pbp")" \
    >/dev/null 2>&1
mv "$more/plain.pbp" "$japanese/ゲーム.pbp"
setSetting autorun "$(windowsPath "$japanese/ゲーム.pbp")"
check "a PBP with a Japanese name opens with its own table" \
"CDRopen 0
CDRgetTN 0 01 01
CDRgetTD 0 0 000850
verify 00:02:00 500/500 sectors match" \
"$(runHost "$host" open tn td:0 verify:00:02:00:500)"

# A Nero image with a Japanese name, its last pregap not in the file, serves the table and
# sectors of the cue sheet of the same disc (the sheet under its true table).
# The fixture maker takes ANSI arguments: it writes in a plain folder, moved in after.
mkdir -p "$more/nrg"
wine "$mkdisc" nrg "$(windowsPath "$more/nrg")" >/dev/null 2>&1
mv "$more/nrg" "$japanese/nrg"
mv "$japanese/nrg/game.nrg" "$japanese/nrg/ゲーム.nrg"
setSetting pregaps accurate
setSetting autorun "$(windowsPath "$japanese/nrg/game.cue")"
sheetAnswers=$(runHost "$host" open tn td:0 td:3 "dump:00:02:00:850=$(windowsPath "$more/nrg-cue.dump")")
setSetting pregaps ""
setSetting autorun "$(windowsPath "$japanese/nrg/ゲーム.nrg")"
check "a Nero image with a Japanese name opens with its own table" \
"CDRopen 0
CDRgetTN 0 01 03
CDRgetTD 0 0 001325
CDRgetTD 3 0 001200
dump 00:02:00 850/850 sectors read" "$sheetAnswers"
check "a Nero image serves its cue sheet's table and sectors" "$sheetAnswers
same" \
"$(runHost "$host" open tn td:0 td:3 "dump:00:02:00:850=$(windowsPath "$more/nrg.dump")"
    cmp -s "$more/nrg-cue.dump" "$more/nrg.dump" && echo same || echo differ)"

wine "$mkdisc" mds "$(windowsPath "$work/plain.bin")" "$(windowsPath "$more/plain.mds")" \
    >/dev/null 2>&1
mv "$more/plain.mds" "$japanese/ゲーム.mds"
mv "$more/plain.mdf" "$japanese/ゲーム.mdf"
setSetting autorun "$(windowsPath "$japanese/ゲーム.mdf")"
check "an MDS with a Japanese name opens through its .mdf with its own table" \
"CDRopen 0
CDRgetTN 0 01 01
CDRgetTD 0 0 000850
verify 00:02:00 500/500 sectors match" \
"$(runHost "$host" open tn td:0 verify:00:02:00:500)"

mkdir -p "$japanese/toc"
cp "$work/plain.bin" "$japanese/toc/データ.bin"
printf 'CD_ROM_XA\n\nTRACK MODE2_RAW\nDATAFILE "データ.bin"\n' >"$japanese/toc/game.toc"
setSetting autorun "$(windowsPath "$japanese/toc/game.toc")"
check "a cdrdao .toc sheet opens its data file" \
"CDRopen 0
CDRgetTN 0 01 01
verify 00:02:00 500/500 sectors match" \
"$(runHost "$host" open tn verify:00:02:00:500)"

# User data only: the mixed disc's Mode 1 track cut to 2048 bytes a sector and its Mode 2
# track to 2336, each in a file of its own, read as the whole sectors of its cue sheet; an
# ISO 9660 image, known by its volume descriptor, as the same file under a MODE1/2048 sheet.
mkdir -p "$work/cooked"
python3 - "$more/mixed.orig" "$work/cooked" <<'PY'
import sys
raw, folder = open(sys.argv[1], "rb").read(), sys.argv[2]
sectors = [raw[k:k + 2352] for k in range(0, len(raw), 2352)]
iso = b"".join(s[16:16 + 2048] for s in sectors[:37])
open(folder + "/t1.iso", "wb").write(iso)
open(folder + "/t2.bin", "wb").write(b"".join(s[16:] for s in sectors[37:82]))
volume = bytearray(iso)
volume[16 * 2048:16 * 2048 + 40] = b"\x01CD001\x01\x00" + b"LINUX".ljust(32)
open(folder + "/volume.iso", "wb").write(volume)
PY
printf 'FILE "t1.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\nFILE "t2.bin" BINARY\n  TRACK 02 MODE2/2336\n    INDEX 01 00:00:00\n' \
    >"$work/cooked/game.cue"
setSetting autorun "$(windowsPath "$work/cooked/game.cue")"
runHost "$host" open "dump:00:02:00:82=$(windowsPath "$work/cooked/game.dump")" close >/dev/null
# The mixed disc's sectors 5 and 6 carry one damaged byte each, which rebuilt ones do not.
check "a sheet of MODE1/2048 and MODE2/2336 files serves whole sectors" "same but sectors 5 6" \
    "$(python3 - "$more/cue.dump" "$work/cooked/game.dump" <<'PY'
import sys
raw, cooked = (open(name, "rb").read() for name in sys.argv[1:])
size = 2340
differ = [k for k in range(82) if raw[k * size:(k + 1) * size] != cooked[k * size:(k + 1) * size]]
one = all(sum(a != b for a, b in zip(raw[k * size:(k + 1) * size], cooked[k * size:(k + 1) * size])) == 1
          for k in differ)
print("same but sectors " + " ".join(map(str, differ)) if one and len(cooked) == 82 * size else differ)
PY
)"
printf 'FILE "volume.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' \
    >"$work/cooked/volume.cue"
setSetting autorun "$(windowsPath "$work/cooked/volume.cue")"
runHost "$host" open "dump:00:02:00:37=$(windowsPath "$work/cooked/volume.dump")" close >/dev/null
setSetting autorun "$(windowsPath "$work/cooked/volume.iso")"
checkDump "an ISO 9660 image serves the sectors of its MODE1/2048 sheet" 37 \
    "$work/cooked/volume.dump"
check "cdrtarko.exe names an ISO 9660 image's reader" \
    "Reader: ISO 9660 image (Mode 1 sectors) $(windowsPath "$work/cooked/volume.iso")" \
    "$(wine "$tool" info "$(windowsPath "$work/cooked/volume.iso")" 2>/dev/null | tr -d '\r' |
        grep '^Reader:')"

# A PPF 3.0 patch beside the image, found by name: one record across the boundary of
# sectors 4 and 5, one inside sector 10. Compared with the image patched here.
mkdir -p "$japanese/patch"
cp "$work/plain.bin" "$japanese/patch/ゲーム.bin"
python3 - "$japanese/patch" <<'PY'
import struct, sys
folder = sys.argv[1]
records = [(5 * 2352 - 2, b"ABCD"), (10 * 2352 + 100, b"patched")]
patch = b"PPF30\x02" + b"test patch".ljust(50) + bytes(4)
for offset, data in records:
    patch += struct.pack("<QB", offset, len(data)) + data
open(folder + "/ゲーム.ppf", "wb").write(patch)
image = bytearray(open(folder + "/ゲーム.bin", "rb").read())
for offset, data in records:
    image[offset:offset + len(data)] = data
# As the stand-in dumps: each sector from byte 12 on.
open(folder + "/expected.dump", "wb").write(
    b"".join(image[k + 12:k + 2352] for k in range(0, len(image), 2352)))
PY
setSetting autorun "$(windowsPath "$japanese/patch/ゲーム.bin")"
checkDump "a PPF patch beside the image is applied as the sectors are read" 500 \
    "$japanese/patch/expected.dump"
setSetting patches off
check "patches off leaves the image as it is" \
"CDRopen 0
verify 00:02:00 500/500 sectors match" \
"$(runHost "$host" open verify:00:02:00:500)"
setSetting patches ""

# A CHD child reads its parent, found among the folder's .chd files by its SHA-1 through
# the Windows directory calls, whatever its name.
if type -P chdman >/dev/null; then
    mv "$more/mixed.orig" "$more/mixed.bin"
    mkdir -p "$japanese/chd"
    # The parent is the same disc but for its last pregap, as another release would be;
    # the reference is the child's disc made into a CHD of its own.
    chdman createcd -f -i "$more/mixed.cue" -o "$japanese/chd/親.chd" >/dev/null 2>&1
    chdman createcd -f -i "$more/gap.cue" -o "$japanese/chd/子.chd" -op "$japanese/chd/親.chd" \
        >/dev/null 2>&1
    chdman createcd -f -i "$more/gap.cue" -o "$more/gap.chd" >/dev/null 2>&1
    setSetting autorun "$(windowsPath "$more/gap.chd")"
    runHost "$host" open "dump:00:02:00:246=$(windowsPath "$more/gap.dump")" close >/dev/null
    setSetting autorun "$(windowsPath "$japanese/chd/子.chd")"
    checkDump "a CHD child reads through its parent in a folder with a Japanese name" 246 \
        "$more/gap.dump"
fi

# Audio tracks as FLAC, Ogg Vorbis and MP3 files with Japanese names, encoded here by the
# Linux tools: each serves what the reference decoder makes of the same file (the source
# itself for FLAC), the last sector filled out with silence. The lossy decoders built into
# the DLL round their floating point as its target does (x87 on i686), so their samples
# may be one step from Linux's decoders; any shift or gap would be far more.
mkdir -p "$japanese/audio"
cp "$work/plain.bin" "$japanese/audio/data.bin"
sox -n -r 44100 -b 16 -c 2 -e signed "$work/tone.wav" synth 2.37 sine 440 sine 660 vol 0.5 \
    >/dev/null 2>&1
for codec in flac ogg mp3; do
    track="$japanese/audio/曲.$codec"
    case $codec in
    flac) flac -s -f -o "$track" "$work/tone.wav" && sox "$work/tone.wav" -t raw "$work/$codec.ref" ;;
    ogg) oggenc -Q -o "$track" "$work/tone.wav" && oggdec -Q -R -o "$work/$codec.ref" "$track" ;;
    mp3) lame --quiet "$work/tone.wav" "$track" && mpg123 -q -s "$track" >"$work/$codec.ref" ;;
    esac
    printf 'FILE "data.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE "曲.%s" %s\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n' \
        "$codec" "$(echo "$codec" | tr a-z A-Z)" >"$japanese/audio/$codec.cue"
    setSetting autorun "$(windowsPath "$japanese/audio/$codec.cue")"
    sectors=$(python3 -c "import os,sys; print(-(-os.path.getsize(sys.argv[1]) // 2352))" "$work/$codec.ref")
    expected=same
    [ "$codec" = flac ] || expected="within one step" # exact counts as within
    check "a $codec audio track reads as its reference decoding" \
"CDRopen 0
CDRgetTN 0 01 02
dump 00:08:50 $sectors/$sectors sectors read
$expected" \
"$(runHost "$host" open tn "dump:00:08:50:$sectors=$(windowsPath "$work/$codec.dump")"
    python3 - "$work/$codec.ref" "$work/$codec.dump" "$expected" <<'PY'
import array, sys
ref = open(sys.argv[1], "rb").read()
ref += bytes(-len(ref) % 2352)
want = b"".join(ref[k + 12:k + 2352] for k in range(0, len(ref), 2352))
got = open(sys.argv[2], "rb").read()
if got == want:
    print(sys.argv[3])
elif len(got) == len(want) and max(
        abs(a - b) for a, b in zip(array.array("h", want), array.array("h", got))) <= 1:
    print("within one step")
else:
    print("differ")
PY
)"
done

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

# A LibCrypt title, with a Japanese name, reads the .sbi beside it with subchannel reading
# off; a host that checks the Q channel's CRC finds track 1's positions and the key.
protected=$work/protected
mkdir -p "$protected"
wine "$mkdisc" protected "$(windowsPath "$protected")" >/dev/null 2>&1
mv "$protected/game.bin" "$protected/ゲーム.bin"
mv "$protected/game.sbi" "$protected/ゲーム.sbi"
setSetting autorun "$(windowsPath "$protected/ゲーム.bin")"
setSetting subenable ""
check "a LibCrypt title gives a CRC-checking host its positions and its key" \
"CDRopen 0
GetlocP 00:02:16 0101000016000216
LibCrypt key b001" \
"$(runHost "$host" open locp:00:02:16 libcrypt)"

# cdrtarko convert: the mixed disc under a Japanese name into Redump's track files and into
# a CHD, in a folder with a Japanese name made by the command; a playlist of two discs into
# a folder with a playlist; an output that exists is kept.
conv="$japanese/変換"
# The fixture maker writes through narrow paths: it makes the disc in a plain folder.
mkdir -p "$conv/src" "$work/convsrc"
wine "$mkdisc" mixed "$(windowsPath "$work/convsrc")" >/dev/null 2>&1
mv "$work/convsrc/mixed.bin" "$conv/src/ディスク.bin"
sed 's/mixed\.bin/ディスク.bin/' "$work/convsrc/mixed.cue" >"$conv/src/ディスク.cue"
convert() { wine "$tool" convert "$@" >"$work/convert.out" 2>"$work/convert.err"; echo "status $?"; }
check "convert writes Redump's track files into a folder it makes" "status 0" \
    "$(convert --to cue "$(windowsPath "$conv/src/ディスク.cue")" "$(windowsPath "$conv/出力")")"
check "the track files joined are the image" "same" \
    "$(cat "$conv/出力/ディスク (Track "{1,2,3,4}").bin" | cmp -s - "$conv/src/ディスク.bin" &&
        echo same || echo differ)"
check "the sheet names them as Redump does, CRLF" \
"FILE \"ディスク (Track 1).bin\" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
FILE \"ディスク (Track 2).bin\" BINARY
  TRACK 02 MODE2/2352
    INDEX 01 00:00:00
FILE \"ディスク (Track 3).bin\" BINARY
  TRACK 03 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:30
FILE \"ディスク (Track 4).bin\" BINARY
  TRACK 04 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:13
crlf" "$(tr -d '\r' <"$conv/出力/ディスク.cue"; grep -c $'\r$' "$conv/出力/ディスク.cue" | sed 's/^14$/crlf/')"
check "convert writes a CHD that reads back as its source" "status 0" \
    "$(convert "$(windowsPath "$conv/src/ディスク.cue")" "$(windowsPath "$conv/出力/ディスク.chd")")"
hashLines() { wine "$tool" hash "$1" 2>/dev/null | tr -d '\r' | grep -E '^ +[0-9]+ ' | cut -c1-93; }
sourceLines=$(hashLines "$(windowsPath "$conv/src/ディスク.cue")")
check "hash cuts the source into its four track files" 4 "$(echo "$sourceLines" | grep -c .)"
check "the CHD hashes as the sheet it was made from" "$sourceLines" \
    "$(hashLines "$(windowsPath "$conv/出力/ディスク.chd")")"
if type -P chdman >/dev/null; then
    check "chdman verifies the CHD" "0" \
        "$(chdman verify -i "$conv/出力/ディスク.chd" >/dev/null 2>&1; echo $?)"
fi
cp "$conv/出力/ディスク.chd" "$work/before.chd"
check "an existing output is kept without --force" "status 6
same" "$(convert "$(windowsPath "$conv/src/ディスク.cue")" "$(windowsPath "$conv/出力/ディスク.chd")"
    cmp -s "$work/before.chd" "$conv/出力/ディスク.chd" && echo same || echo differ)"
check "a playlist's discs go into a folder with a playlist" "status 0
ゲーム (Disc 1).cue
ゲーム (Disc 2).cue" \
"$(convert --to cue "$(windowsPath "$japanese/ゲーム.m3u")" "$(windowsPath "$conv/二枚")"
    tr -d '\r' <"$conv/二枚/ゲーム.m3u")"
check "no temporary file is left" "" "$(find "$conv" -name '*.partial-*')"

# A collection under Japanese names: the sheet and, in a nested folder, its CHD, looked up in
# a dat listing the disc by its tracks, then converted into a folder tree twice. The sheet
# names its file in capitals, as Windows finds it: still the sheet's, not a disc of its own.
coll="$japanese/コレクション"
mkdir -p "$coll/日本"
cp "$conv/src/ディスク.bin" "$coll/"
sed 's/ディスク\.bin/ディスク.BIN/' "$conv/src/ディスク.cue" >"$coll/ディスク.cue"
cp "$conv/出力/ディスク.chd" "$coll/日本/"
{
    echo '<?xml version="1.0"?>'
    echo '<datafile>'
    echo '  <game name="ディスク (Japan)">'
    n=0
    while read -r size crc md5 sha1; do
        n=$((n + 1))
        echo "    <rom name=\"ディスク (Japan) (Track $n).bin\" size=\"$size\" crc=\"$crc\" md5=\"$md5\" sha1=\"$sha1\"/>"
    done <<<"$sourceLines"
    echo '  </game>'
    echo '</datafile>'
} >"$work/コレクション.dat"
collection() { wine "$tool" "$@" 2>"$work/collection.err" | tr -d '\r'; echo "status ${PIPESTATUS[0]}"; }
check "verify --dat finds each disc of the collection once and verifies it" \
"advice: the same disc (ディスク (Japan)) found 2 times: ディスク.cue, 日本/ディスク.chd
2 discs: 2 verified, 0 unknown, 0 mismatch, 0 unreadable
status 0" \
"$(collection verify --dat "$(windowsPath "$work/コレクション.dat")" --report \
    "$(windowsPath "$work/レポート.csv")" "$(windowsPath "$coll")" | grep -v ': verified: ')"
check "the report names the discs by their paths in the collection" \
"path,disc,format,status,game,detail
ディスク.cue,1,cue sheet,verified,ディスク (Japan),
日本/ディスク.chd,1,CHD image,verified,ディスク (Japan)," "$(tr -d '\r' <"$work/レポート.csv")"
check "convert of the collection keeps its folders and names the outputs by the dat" \
"2 discs: 2 written, 0 skipped, 0 failed
status 0
ディスク (Japan).chd
日本/ディスク (Japan).chd" \
"$(collection convert --to chd --dat "$(windowsPath "$work/コレクション.dat")" \
    "$(windowsPath "$coll")" "$(windowsPath "$conv/全部")" | grep -v '^written\|: verified: '
    (cd "$conv/全部" && find . -type f | sed 's|^\./||' | sort))"
check "a second convert of the collection skips every disc" \
"2 discs: 0 written, 2 skipped, 0 failed
status 0" \
"$(collection convert --to chd --dat "$(windowsPath "$work/コレクション.dat")" \
    "$(windowsPath "$coll")" "$(windowsPath "$conv/全部")" | grep -v '^skipped')"

if [ -s "$work/hung" ]; then
    failed=$((failed + 1))
    printf 'FAIL programs stopped at their time limit:\n%s\n' "$(cat "$work/hung")"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
