# Cross-builds the Windows DLL with Debian's mingw-w64 (posix threads, so std::thread
# works). The cross-built dependencies live in TARKO_WINDOWS_DEPS (scripts/windows-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARKO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
