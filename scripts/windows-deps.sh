#!/usr/bin/env bash
# Cross-builds the static libraries the Windows DLL links (SDL 1.2, bzip2, and the codecs
# xz, flac without ogg, zstd) from Debian's source packages at pinned versions, for one
# target, into a cache outside the checkout. A second run reuses the cache; a changed pin
# or recipe lands in a new folder. zlib comes from libz-mingw-w64-dev.
#   scripts/windows-deps.sh i686|x86_64     prints the prefix on its last line
set -euo pipefail
arch=${1:?usage: windows-deps.sh i686|x86_64}
triple=$arch-w64-mingw32
jobs=${TARKO_JOBS:-2}

# package, version, then the SHA-256 of the .dsc and of the upstream tarball it names.
pins=(
    "libsdl1.2 1.2.15+dfsg2-8 ff6cf187235703226f91af9d636255c5d7141bf1a693aa37293ceeb11430cc33 libsdl1.2_1.2.15+dfsg2.orig.tar.gz ec4d5ea4714b92f840aafcf8c759cf7914827f632e19f42b18ba6f6489f0f5e9"
    "bzip2 1.0.8-5 ed9c40f4de3f9e064535e15eac1c61a0f606763db98f4579dbc04067b94a8944 bzip2_1.0.8.orig.tar.gz ab5a03176ee106d3f0fa90e381da478ddae405918153cca248e682cd0c4a2269"
    "xz-utils 5.4.1-1+deb12u1 38f98e356f7e7e89b0920d39c55dd5f3d1a9f2684bff83c8b4890561e1832e94 xz-utils_5.4.1.orig.tar.xz 5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5"
    "flac 1.4.2+ds-2 2f855e77c68e3e9818b47553bb4f33918fb558fe9cf58b30a089a99f811d3beb flac_1.4.2+ds.orig.tar.xz 47274ac8fcb1f0e6caa91d29f943925d7a40c0a3f6357c3275773bdb1ee46638"
    "libzstd 1.5.4+dfsg2-5 8f602f92b575aa8b5e979196fb6ee82d78f233521dc9636526d3ecba1f63c1b1 libzstd_1.5.4+dfsg2.orig.tar.xz 8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953"
)
# Bump when the way the libraries are built changes, so old caches are not reused.
recipe=4

cacheRoot=${XDG_CACHE_HOME:-$HOME/.cache}/tarkocdr-windows
hash=$(printf '%s\n' "recipe $recipe" "${pins[@]}" | sha256sum | cut -c1-12)
prefix=$cacheRoot/$arch-$hash
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# The sources, fetched and checked once for both targets.
sources=$cacheRoot/sources-$hash
mkdir -p "$sources"
exec 9>"$sources/.lock"
flock 9 # the other target's run may be fetching the same files
for pin in "${pins[@]}"; do
    read -r package version dscSum orig origSum <<<"$pin"
    dsc=${package}_${version#*:}.dsc
    if [ ! -f "$sources/$dsc" ] || [ ! -f "$sources/$orig" ]; then
        (cd "$sources" && apt-get source --download-only -qq -o APT::Sandbox::User="$(id -un)" \
            "$package=$version" >/dev/null)
    fi
    echo "$dscSum  $sources/$dsc" | sha256sum --quiet -c -
    echo "$origSum  $sources/$orig" | sha256sum --quiet -c -
done
flock -u 9

work=$(mktemp -d "${TMPDIR:-/tmp}/tarkocdr-deps-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"

unpack() { # package version -> source folder with Debian's patches applied
    local folder=$work/$1
    dpkg-source --no-copy -q -x "$sources/${1}_${2}.dsc" "$folder" >/dev/null 2>&1 ||
        dpkg-source -q -x "$sources/${1}_${2}.dsc" "$folder"
    echo "$folder"
}
# Build output goes to a log, shown only when a step fails.
quiet() {
    if ! "$@" >"$work/log" 2>&1; then
        tail -n 40 "$work/log" >&2
        echo "windows-deps: failed: $*" >&2
        return 1
    fi
}
version() { for pin in "${pins[@]}"; do read -r p v _ <<<"$pin"; [ "$p" = "$1" ] && echo "$v"; done; }

export CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib
export CFLAGS="-O2" CPPFLAGS="" LDFLAGS=""
configure=(--host="$triple" --prefix="$prefix" --disable-shared --enable-static)

started=$SECONDS
step() { echo "windows-deps: $arch: $1 built in $((SECONDS - started)) s" >&2; started=$SECONDS; }

# bzip2: the library's seven files.
src=$(unpack bzip2 "$(version bzip2)")
(
    cd "$src"
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
        quiet $CC $CFLAGS -D_FILE_OFFSET_BITS=64 -c $f.c -o $f.o
    done
    $AR rcs "$prefix/lib/libbz2.a" blocksort.o huffman.o crctable.o randtable.o compress.o \
        decompress.o bzlib.o
    cp bzlib.h "$prefix/include/"
)
step bzip2

# SDL 1.2: audio (waveout and the disk writer) is all the DLL uses; no video, DirectX,
# assembly or stdout.txt redirection. An empty DECLSPEC keeps SDL's functions out of the
# DLL's exports (SDL marks them dllexport even in a static library). The disk writer's
# file is opened shareable for reading, as on Linux, so a test can follow what it writes.
src=$(unpack libsdl1.2 "$(version libsdl1.2)")
(
    cd "$src"
    sed -i 's/(w_right)? 0 : FILE_SHARE_READ/FILE_SHARE_READ/' src/file/SDL_rwops.c
    quiet env CFLAGS="$CFLAGS -DDECLSPEC=" ./configure "${configure[@]}" --disable-directx \
        --disable-assembly --disable-nasm --disable-stdio-redirect --disable-joystick \
        --disable-cdrom --disable-video --disable-events --disable-loadso
    quiet make -j"$jobs"
    quiet make install-hdrs install-lib install-data
)
step SDL

# xz: liblzma only.
src=$(unpack xz-utils "$(version xz-utils)")
(
    cd "$src"
    quiet ./configure "${configure[@]}" --disable-xz --disable-xzdec --disable-lzmadec \
        --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls
    quiet make -C src/liblzma -j"$jobs" install
)
step liblzma

# flac: libFLAC only, without ogg.
src=$(unpack flac "$(version flac)")
(
    cd "$src"
    quiet ./configure "${configure[@]}" --disable-ogg --disable-programs --disable-examples \
        --disable-cpplibs --disable-doxygen-docs --disable-xmms-plugin --disable-oggtest \
        --disable-stack-smash-protection --disable-asm-optimizations
    quiet make -C src/libFLAC -j"$jobs" install
    quiet make -C include install
)
step libFLAC

# zstd: the single-threaded static decoder (decompression is all the readers need).
src=$(unpack libzstd "$(version libzstd)")
(
    cd "$src/lib"
    quiet make -j"$jobs" libzstd.a CC="$CC" AR="$AR" ZSTD_LEGACY_SUPPORT=0 \
        ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0
    cp libzstd.a "$prefix/lib/"
    cp zstd.h zdict.h zstd_errors.h "$prefix/include/"
    zstdVersion=$(sed -n 's/^#define ZSTD_VERSION_\(MAJOR\|MINOR\|RELEASE\) *\([0-9]*\).*/\2/p' zstd.h |
        paste -sd.)
    cat >"$prefix/lib/pkgconfig/libzstd.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zstd
Description: fast lossless compression algorithm library
Version: $zstdVersion
Libs: -L\${libdir} -lzstd
Cflags: -I\${includedir}
PC
)
step libzstd

# Static libraries need their import-free declarations on Windows; say so in the .pc files
# too, for builds that do not take the toolchain file's flags.
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DLZMA_API_STATIC/' "$prefix/lib/pkgconfig/liblzma.pc"

touch "$prefix/.complete"
echo "$prefix"
