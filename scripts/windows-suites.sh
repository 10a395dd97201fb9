#!/usr/bin/env bash
# Runs the Wine suites of the given Windows builds in one Wine prefix ($WINEPREFIX, made
# when missing) with one server, headless under Xvfb when there is no display. Runs on this
# machine or, for i686 where 32-bit programs cannot run, inside scripts/windows-vm.sh.
#   windows-suites.sh BUILDFOLDER...
set -euo pipefail
trap 'echo "windows-suites.sh: line $LINENO failed (status $?)" >&2' ERR
: "${WINEPREFIX:?windows-suites.sh needs WINEPREFIX}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Made without a display, which it does not need. On a slow machine (a virtual machine
# without acceleration) wineboot's launcher gives up waiting and fails while the set-up
# goes on; the prefix is made when the server has nothing left to run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    env -u DISPLAY wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "windows-suites: wineboot made no prefix" >&2; exit 1; }
    # A copy for the next run, which the caller may keep.
    if [ -n "${TARKO_PREFIX_COPY:-}" ]; then
        tar -C "$WINEPREFIX" -cf "$TARKO_PREFIX_COPY" .
    fi
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
# A server still running (wineboot leaves one for a few seconds) would refuse -p.
wineserver -w
wineserver -p 60
trap 'wineserver -k 2>/dev/null || true' EXIT
# Start Wine's own services now, away from ctest: they would hold its output pipe open.
wine cmd /c exit >/dev/null 2>&1 </dev/null
for build in "$@"; do
    echo "== Windows tests, $(basename "$build")"
    ctest --test-dir "$build" --output-on-failure -L wine
done
