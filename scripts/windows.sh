#!/usr/bin/env bash
# Builds the Windows plugin for 32-bit (i686) and 64-bit (x86_64) hosts with mingw-w64,
# checks the DLLs' exports, runs the tests under Wine (in private prefixes, headless under
# Xvfb), takes screenshots of its windows, and packs both DLLs into a .zip for Windows users.
#   build-windows/i686/cdrTarko.dll, build-windows/x86_64/cdrTarko.dll,
#   build-windows/TarkoCDR-<version>-windows.zip
# Where this machine cannot run 32-bit programs (or TARKO_NO_IA32=1 says to act as if), the
# x86_64 suites run under 64-bit Wine here and the i686 ones in a small virtual machine.
#   windows.sh [--deps-only]    --deps-only: only the static dependencies, into the cache
set -euo pipefail
trap 'echo "windows.sh: line $LINENO failed (status $?)" >&2' ERR
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/build-windows
arches=(i686 x86_64)
bash "$here/scripts/windows-setup.sh"
mkdir -p "$out"

# The static dependencies, both targets at once (their configure scripts use one core).
dependencies() {
    local arch pid
    for arch in "${arches[@]}"; do
        # Appended: a later run that finds the cache keeps the log of the build before it.
        echo "---- $(date -u '+%F %T') windows-deps.sh $arch" >>"$out/deps-$arch.log"
        bash "$here/scripts/windows-deps.sh" "$arch" >>"$out/deps-$arch.log" 2>&1 &
        eval "local deps_$arch=$!"
    done
    for arch in "${arches[@]}"; do
        pid=deps_$arch
        if ! wait "${!pid}"; then
            cat "$out/deps-$arch.log" >&2
            return 1
        fi
    done
}
if [ "${1:-}" = --deps-only ]; then
    dependencies
    exit 0
fi

# Wine's windows need an X display; start a private one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$here/scripts/stages.sh"
[ -n "${stagesOwner:-}" ] && trap 'stageSummary' EXIT

# What this machine can run decides where the i686 suites run.
if [ "${TARKO_NO_IA32:-0}" = 1 ]; then
    ia32=0 why="TARKO_NO_IA32=1"
elif /usr/lib/wine/wine --version >/dev/null 2>&1; then
    ia32=1
else
    ia32=0 why="this kernel cannot run 32-bit programs"
fi
if [ "$ia32" = 1 ]; then
    echo "Windows: 32-bit programs run here: the i686 and x86_64 suites under Wine"
else
    echo "Windows: $why: the x86_64 suites under 64-bit Wine here, the i686 DLL checked" \
        "statically, the i686 suites under Wine in a virtual machine (qemu)"
fi

# The test command has waited for them already: a cache hit, not a stage of its own.
if [ "${TARKO_DEPS_READY:-0}" = 1 ]; then
    dependencies
else
    stage "windows dependencies" dependencies
fi

build() {
    local arch other
    for arch in "${arches[@]}"; do
        other=x86_64
        [ "$arch" = x86_64 ] && other=i686
        # pkg-config's answers are cached with the build: a new dependency prefix starts
        # it afresh.
        local deps
        deps=$(tail -n 1 "$out/deps-$arch.log")
        if [ "$(cat "$out/$arch/.deps-prefix" 2>/dev/null)" != "$deps" ]; then
            rm -f "$out/$arch/CMakeCache.txt"
        fi
        cmake -S "$here" -B "$out/$arch" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch-w64-mingw32.cmake" \
            -DTARKO_WINDOWS_DEPS="$deps" \
            -DTARKO_OTHER_DLL="$out/$other/cdrTarko.dll" >/dev/null
        echo "$deps" >"$out/$arch/.deps-prefix"
        cmake --build "$out/$arch" -j"$(nproc)"
    done
}
stage "windows build" build

staticChecks() {
    local arch
    for arch in "${arches[@]}"; do
        ctest --test-dir "$out/$arch" --output-on-failure -L static
    done
}
stage "windows static checks" staticChecks

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$ia32" = 1 ]; then
    # One prefix and one server for both architectures, as a 64-bit Windows has.
    export WINEPREFIX=$out/wine
    stage "windows tests" bash "$here/scripts/windows-suites.sh" "$out/i686" "$out/x86_64"
    shotArch=i686
else
    # The i686 suites in the virtual machine, with their own prefix, while the x86_64 ones
    # run here: one core each.
    # Making a prefix takes minutes there: a copy of a fresh one is kept with the
    # dependencies, for Wine's version.
    prefixCache=${XDG_CACHE_HOME:-$HOME/.cache}/tarkocdr-windows/wine-prefix-i686-$(
        dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null | tr -c 'A-Za-z0-9.+-' _).tar
    vmSuites() {
        rm -rf "$out/wine-vm" "$out/wine-vm.tar"
        if [ -f "$prefixCache" ]; then
            mkdir -p "$out/wine-vm"
            tar -C "$out/wine-vm" -xf "$prefixCache"
        fi
        local status=0
        # A 32-bit prefix: all the i686 suites need, and half the size of a 64-bit one.
        # Bounded as a stage is, with the machine stopped at its end.
        WINEARCH=win32 WINEPREFIX=$out/wine-vm TARKO_PREFIX_COPY=$out/wine-vm.tar \
            timeout -k 30 "$((${TARKO_STAGE_MINUTES:-45} * 60))" bash "$here/scripts/windows-vm.sh" \
            "$here" bash scripts/windows-suites.sh "$out/i686" >"$out/vm.log" 2>&1 || status=$?
        if [ -f "$out/wine-vm.tar" ]; then mv "$out/wine-vm.tar" "$prefixCache"; fi
        return "$status"
    }
    vmStarted=$SECONDS
    vmSuites &
    vmJob=$!
    # The wine wrapper picks the 32-bit loader when wine32 is installed; these call the
    # 64-bit loader and server directly.
    shims=$out/wine64-bin
    mkdir -p "$shims"
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' >"$shims/wine"
    printf '#!/bin/sh\nexec /usr/lib/wine/wineserver64 "$@"\n' >"$shims/wineserver"
    for tool in winepath wineboot; do
        printf '#!/bin/sh\nexec /usr/lib/wine/wine64 %s.exe "$@"\n' "$tool" >"$shims/$tool"
    done
    chmod +x "$shims"/*
    export PATH=$shims:$PATH WINELOADER=/usr/lib/wine/wine64 WINEPREFIX=$out/wine64
    status=0
    stage "windows tests x86_64" bash "$here/scripts/windows-suites.sh" "$out/x86_64" || status=$?
    vmStatus=0
    wait "$vmJob" || vmStatus=$?
    cat "$out/vm.log"
    vmResult=
    [ "$vmStatus" != 124 ] || vmResult="out of time (${TARKO_STAGE_MINUTES:-45} min)"
    stageRecord "windows tests i686 (vm)" "$vmStatus" "$vmStarted" "$vmResult" || status=1
    [ "$status" = 0 ]
    shotArch=x86_64
fi

screenshots() {
    wineserver -p 60
    bash "$here/scripts/windows-screenshots.sh" "$out/$shotArch/tarko-host.exe" \
        "$out/$shotArch/cdrTarko.dll" "$out"
    wineserver -k 2>/dev/null || true
}
stage "windows screenshots" screenshots

# The i686 build packs its DLL and the x86_64 one.
package() {
    (cd "$out/i686" && cpack -G ZIP -B "$out" >/dev/null)
    rm -rf "$out/_CPack_Packages"
    ls "$out"/*.zip
}
stage "windows package" package
