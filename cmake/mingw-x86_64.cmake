# Cross-compiling for 64-bit Windows (x86_64); its programs run under wine64 in the tests.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(QUORVANE_WINE wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
