#!/usr/bin/env bash
# Installs what the build and the tests need, once; a second run changes nothing.
set -euo pipefail
packages=(build-essential cmake pkg-config libfltk1.3-dev libsdl1.2-dev libbz2-dev
          libgtest-dev libgmock-dev googletest libpng-dev xvfb xauth clang libclang-rt-14-dev
          zlib1g-dev liblzma-dev libflac-dev libzstd-dev mame-tools
          libsndfile1-dev libvorbis-dev nettle-dev libpugixml-dev
          flac vorbis-tools lame sox mpg123
          pcsxr imagemagick) # a real host for two tests, and their screenshots
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
fi
# The Windows build (cross compilers, Wine) is needed by the full test run only.
if [ "${TARKO_QUICK:-0}" != 1 ]; then
    bash "$(dirname "$0")/windows-setup.sh"
fi
