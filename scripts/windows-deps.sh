#!/usr/bin/env bash
# Cross-builds the static libraries the Windows DLL links (SDL 1.2, bzip2, the codecs xz,
# flac without ogg, zstd, libsndfile with its Xiph and MPEG codecs, nettle's hashes and
# pugixml) from Debian's source packages at pinned versions, for one target, into a cache
# outside the checkout. A second run reuses the cache; a changed pin or recipe lands in a
# new folder. zlib comes from libz-mingw-w64-dev.
#   scripts/windows-deps.sh i686|x86_64     prints the prefix on its last line
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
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
    "libogg 1.3.5-3 dd0bac7c6961f95290250f82940aba93582edc3924372afc8fd310af5db995a0 libogg_1.3.5.orig.tar.xz c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705"
    "libvorbis 1.3.7-1 b25d27beb9162607c95cf58aa2b764d110bd1a1568d3926a96c523320b49171f libvorbis_1.3.7.orig.tar.gz 0e982409a9c3fc82ee06e08205b1355e5c6aa4c36bca58146ef399621b0ce5ab"
    "opus 1.3.1-3 c373ac82a1afb824819618c12e279ee47b6ac2fa18083b9ef2bb9e8e9e588419 opus_1.3.1.orig.tar.gz 65b58e1e25b2a114157014736a3d9dfeaad8d41be1c8179866f144a2fb44ff9d"
    "mpg123 1.31.2-1+deb12u1 a67b2daf33ecf2d2a720e0cd721ac44828f1edee644abac34d8022819abbbb1a mpg123_1.31.2.orig.tar.bz2 b17f22905e31f43b6b401dfdf6a71ed11bb7d056f68db449d70b9f9ae839c7de"
    "libsndfile 1.2.0-1+deb12u1 74686b038b925f4b238d0a37e36671e5b924fe1678083037494923140403fa8e libsndfile_1.2.0.orig.tar.gz 62dc4e2bcd45f6f0e89cbc3522cc90eb174dca0eef0a0d19ead289833b390cd7"
    "nettle 3.8.1-2 a437e204da67612efb656cab354835f358b44c077c5c0a46d6e8c30b5c0bddff nettle_3.8.1.orig.tar.gz 364f3e2b77cd7dcde83fd7c45219c834e54b0c75e428b6f894a23d12dd41cbfe"
    "pugixml 1.13-0.2 f0ef481b50b6d01b04269fe109a2cace8d9dad6f6eb089f1c9aac5a0913aa7c2 pugixml_1.13.orig.tar.gz 5c5ad5d7caeb791420408042a7d88c2c6180781bf218feca259fd9d840a888e1"
)
# Bump when the way the libraries are built changes, so old caches are not reused.
recipe=6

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
        # The archive lacks some upstream signatures (.asc) a .dsc lists, which fails the
        # command after the files that matter have come; the sums below judge those.
        if ! (cd "$sources" && apt-get source --download-only -qq -o APT::Sandbox::User="$(id -un)" \
            "$package=$version" >/dev/null 2>"$sources/.fetch.log"); then
            [ -f "$sources/$dsc" ] && [ -f "$sources/$orig" ] || { cat "$sources/.fetch.log" >&2; exit 1; }
        fi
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
    local dsc=$sources/${1}_${2}.dsc folder=$work/$1
    # The pinned .dsc vouches for the files it lists; dpkg-source would refuse a missing
    # upstream signature (see the fetch above), so it is told not to check them itself.
    (cd "$sources" && sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)/\1  \2/p' \
        "$dsc" | grep -v '\.asc$' | sha256sum --quiet -c - >&2) || return 1
    dpkg-source --no-check --no-copy -q -x "$dsc" "$folder" >/dev/null 2>&1 ||
        dpkg-source --no-check -q -x "$dsc" "$folder" || return 1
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

export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="" LDFLAGS=""
# Libraries that need others find only the prefix's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""
configure=(--host="$triple" --prefix="$prefix" --disable-shared --enable-static)
# CMake projects take the plugin's own toolchain, with the prefix as its dependencies.
cmakeConfigure=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$triple.cmake"
    -DTARKO_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_LIBDIR=lib)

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

# flac: libFLAC only, without ogg (libsndfile calls none of libFLAC's Ogg functions), and
# without libssp's checks, which no link line names.
src=$(unpack flac "$(version flac)")
(
    cd "$src"
    quiet ./configure "${configure[@]}" --disable-ogg --disable-programs --disable-examples \
        --disable-cpplibs --disable-doxygen-docs --disable-xmms-plugin --disable-oggtest \
        --disable-stack-smash-protection --disable-fortify-source --disable-asm-optimizations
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

# ogg: the library, headers and ogg.pc.
src=$(unpack libogg "$(version libogg)")
(
    cd "$src"
    quiet ./configure "${configure[@]}"
    quiet make -C src -j"$jobs" install
    quiet make -C include install
    quiet make install-pkgconfigDATA
)
step libogg

# vorbis: libvorbis, libvorbisfile and libvorbisenc (libsndfile writes Vorbis too).
src=$(unpack libvorbis "$(version libvorbis)")
(
    cd "$src"
    quiet ./configure "${configure[@]}" --disable-docs --disable-examples --disable-oggtest
    quiet make -C lib -j"$jobs" install
    quiet make -C include install
    quiet make install-pkgconfigDATA
)
step libvorbis

# opus: libsndfile's Xiph support takes it with the others. No stack protector or
# _FORTIFY_SOURCE (which configure adds unless it is defined): their runtime, libssp, is
# not on any .pc file's link line.
src=$(unpack opus "$(version opus)")
(
    cd "$src"
    quiet env CPPFLAGS="-D_FORTIFY_SOURCE=0" ./configure "${configure[@]}" --disable-doc \
        --disable-extra-programs --disable-stack-protector
    quiet make -j"$jobs" libopus.la
    quiet make install-libLTLIBRARIES install-pkgincludeHEADERS install-pkgconfigDATA
)
step opus

# mpg123: libmpg123 only (libout123, libsyn123 and the programs are not built).
src=$(unpack mpg123 "$(version mpg123)")
(
    cd "$src"
    quiet ./configure "${configure[@]}" --disable-modules --disable-network --disable-ipv6 \
        --with-default-audio=dummy --with-audio=dummy
    quiet make -j"$jobs" src/libmpg123/libmpg123.la
    cp src/libmpg123/.libs/libmpg123.a "$prefix/lib/"
    cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$prefix/include/"
    cp libmpg123.pc "$prefix/lib/pkgconfig/"
)
step libmpg123

# libsndfile: the library with FLAC, Ogg Vorbis, Opus and MPEG reading.
src=$(unpack libsndfile "$(version libsndfile)")
(
    cd "$src"
    # MPEG reading only, through mpg123: libsndfile would also take lame to write MP3, and
    # one of lame's files is GPL, which a DLL under other licences cannot carry. The encoder
    # and the ID3 genre names have their own stubs for a build without MPEG.
    sed -i 's/^#if HAVE_MPEG$/#if 0/' src/mpeg_l3_encode.c src/id3.c
    sed -i 's/^if (TARGET mp3lame::mp3lame AND (TARGET MPG123::libmpg123))$/if (TARGET MPG123::libmpg123)/' \
        cmake/SndFileChecks.cmake
    sed -i -e '/mp3lame::mp3lame>$/d' -e 's/set (EXTERNAL_MPEG_LIBS "-lmp3lame")/set (EXTERNAL_MPEG_LIBS "")/' \
        CMakeLists.txt
    quiet cmake -S . -B build "${cmakeConfigure[@]}" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF \
        -DINSTALL_MANPAGES=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON
    # Short of one codec it would quietly build a library without that family.
    for have in HAVE_EXTERNAL_XIPH_LIBS HAVE_MPEG; do
        grep -q "^#define $have 1" build/src/config.h ||
            { echo "windows-deps: libsndfile: $have is off" >&2; exit 1; }
    done
    quiet cmake --build build -j"$jobs" --target install
    rm -rf "$prefix/share/doc/libsndfile" # installed whatever the options say
)
step libsndfile

# nettle: the hashes; no public-key half (no GMP), no documentation.
src=$(unpack nettle "$(version nettle)")
(
    cd "$src"
    quiet ./configure "${configure[@]}" --disable-public-key --disable-documentation \
        --disable-openssl
    quiet make -j"$jobs" libnettle.a
    quiet make install-headers install-static install-pkgconfig
)
step nettle

# pugixml: the static library and its pugixml.pc.
src=$(unpack pugixml "$(version pugixml)")
(
    cd "$src"
    quiet cmake -S . -B build "${cmakeConfigure[@]}" -DPUGIXML_BUILD_TESTS=OFF
    quiet cmake --build build -j"$jobs" --target install
)
step pugixml

touch "$prefix/.complete"
echo "$prefix"
