#!/usr/bin/env bash
# Builds the Windows plugin for 32-bit (i686) and 64-bit (x86_64) hosts with mingw-w64,
# runs its tests under Wine (in a private prefix, headless under Xvfb), takes screenshots
# of its windows, and packs both DLLs into a .zip for Windows users.
#   build-windows/i686/cdrTarko.dll, build-windows/x86_64/cdrTarko.dll,
#   build-windows/TarkoCDR-<version>-windows.zip
set -euo pipefail
trap 'echo "windows.sh: line $LINENO failed (status $?)" >&2' ERR
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/build-windows
bash "$here/scripts/windows-setup.sh"

# Wine's windows need an X display; start a private one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
arches=(i686 x86_64)
mkdir -p "$out"

# The static dependencies, both targets at once (their configure scripts use one core).
for arch in "${arches[@]}"; do
    bash "$here/scripts/windows-deps.sh" "$arch" >"$out/deps-$arch.log" 2>&1 &
    eval "deps_$arch=$!"
done
for arch in "${arches[@]}"; do
    pid=deps_$arch
    if ! wait "${!pid}"; then
        cat "$out/deps-$arch.log" >&2
        exit 1
    fi
done

for arch in "${arches[@]}"; do
    other=x86_64
    [ "$arch" = x86_64 ] && other=i686
    cmake -S "$here" -B "$out/$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch-w64-mingw32.cmake" \
        -DTARKO_WINDOWS_DEPS="$(tail -n 1 "$out/deps-$arch.log")" \
        -DTARKO_OTHER_DLL="$out/$other/cdrTarko.dll" >/dev/null
    cmake --build "$out/$arch" -j2
done

# A private Wine prefix, made once; one server for all the runs below.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
fi
# A server still running (wineboot leaves one for a few seconds) would refuse -p.
wineserver -w
wineserver -p 60
trap 'wineserver -k 2>/dev/null || true' EXIT
# Start Wine's own services now, away from ctest: they would hold its output pipe open.
wine cmd /c exit >/dev/null 2>&1 </dev/null

for arch in "${arches[@]}"; do
    echo "== Windows tests, $arch"
    ctest --test-dir "$out/$arch" --output-on-failure
done

bash "$here/scripts/windows-screenshots.sh" "$out/i686/tarko-host.exe" "$out/i686/cdrTarko.dll" "$out"

# The i686 build packs its DLL and the x86_64 one.
(cd "$out/i686" && cpack -G ZIP -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.zip
