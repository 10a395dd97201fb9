#!/usr/bin/env bash
# Installs what is missing, builds in Release, makes a demo disc and lets the host
# stand-in drive the plugin through it the way an emulator would.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build="$here/build-release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target cdrTarko cdrtarko tarko-host tarko-mkdisc
demo="$here/demo"
mkdir -p "$demo"
"$build/tarko-mkdisc" demo "$demo"
export TARKOCDR_SETTINGS="$demo/settings" TARKOCDR_NO_GUI=1 SDL_AUDIODRIVER=dummy
"$build/cdrtarko" config set autorun "$demo/demo.cue"
"$build/cdrtarko" config set subenable 1

echo "== cdrtarko info"
"$build/cdrtarko" info "$demo/demo.cue"
echo
echo "== A host session (plugin loaded by path with dlopen)"
"$build/tarko-host" "$build/libcdrTarko.so" id init open tn td:0 td:1 td:2 td:3 te:1 te:2 te:3 \
    verify:00:02:00:75 verify:00:20:00:75 read:00:30:10 sub seek status \
    play:00:20:30 sleep:300 status stop status close shutdown
echo
echo "== Compressed copy of the demo image"
rm -f "$demo/demo.bin.bz" "$demo/demo.bin.track"
"$build/cdrtarko" compress "$demo/demo.bin"
ls -l "$demo/demo.bin" "$demo/demo.bin.bz" "$demo/demo.bin.track"
"$build/cdrtarko" config set autorun "$demo/demo.bin.bz"
"$build/tarko-host" "$build/libcdrTarko.so" init open tn td:0 verify:00:02:00:3150 close
