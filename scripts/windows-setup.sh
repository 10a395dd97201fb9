#!/usr/bin/env bash
# Installs what the Windows build and its Wine tests need, once; a second run changes
# nothing. Other jobs may be installing at the same time, so apt waits for the lock.
set -euo pipefail
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
apt=($sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)

# The source packages the dependency script cross-builds come from the same archive.
sources=/etc/apt/sources.list.d/tarkocdr-src.sources
needUpdate=0
if [ ! -f "$sources" ]; then
    $sudo_cmd tee "$sources" >/dev/null <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
    needUpdate=1
fi
# wine32 runs the 32-bit DLL's tests.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
    needUpdate=1
fi

# fonts-ipafont-gothic: Japanese names in the chooser's screenshot.
packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
          libz-mingw-w64-dev wine wine32 wine64 dpkg-dev autoconf automake libtool make
          cmake pkg-config xvfb xauth imagemagick xdotool fonts-ipafont-gothic)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$needUpdate" = 1 ]; then
    "${apt[@]}" update -qq
    [ ${#missing[@]} -gt 0 ] && "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
# Where 32-bit programs cannot run here (or TARKO_NO_IA32=1 says to act as if), the i686
# suites run in a virtual machine (scripts/windows-vm.sh).
if [ "${TARKO_NO_IA32:-0}" = 1 ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    missing=()
    for p in qemu-system-x86 cpio; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
    fi
fi
# A deb-src list added after the last update is only seen after a new one.
if ! apt-cache showsrc libsdl1.2 >/dev/null 2>&1 || [ -z "$(apt-cache showsrc libsdl1.2 2>/dev/null)" ]; then
    "${apt[@]}" update -qq
fi
exit 0
