# Shared by the two mingw-w64 toolchain files; TARKO_MINGW_TRIPLE names the target.
set(CMAKE_C_COMPILER ${TARKO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARKO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARKO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TARKO_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TARKO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT TARKO_WINDOWS_DEPS AND DEFINED ENV{TARKO_WINDOWS_DEPS})
    set(TARKO_WINDOWS_DEPS $ENV{TARKO_WINDOWS_DEPS})
endif()
set(TARKO_WINDOWS_DEPS "${TARKO_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the cross-built static dependencies")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARKO_WINDOWS_DEPS TARKO_MINGW_TRIPLE)

# Libraries and headers only from the target's sysroot (zlib from libz-mingw-w64-dev)
# and the dependency prefix; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARKO_MINGW_TRIPLE} ${TARKO_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${TARKO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (flac, libzstd) reads only the prefix's .pc files, static flags included.
set(ENV{PKG_CONFIG_LIBDIR} "${TARKO_WINDOWS_DEPS}/lib/pkgconfig:/usr/${TARKO_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Tests run the cross-built programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The codec headers declare DLL imports unless told the libraries are static.
set(CMAKE_C_FLAGS_INIT "-DLZMA_API_STATIC -DFLAC__NO_DLL")
set(CMAKE_CXX_FLAGS_INIT "-DLZMA_API_STATIC -DFLAC__NO_DLL")
