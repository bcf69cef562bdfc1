# Cross-compiling for 32-bit Windows (i686); its programs run under wine32 in the tests.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORVANE_MINGW_TRIPLE i686-w64-mingw32)
set(QUORVANE_WINE wine32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
