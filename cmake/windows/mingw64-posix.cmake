# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (GCC, posix
# threads: std::thread and std::mutex need them). Used for the Qt for Windows
# build that scripts/windows caches, for QCustomPlot and GoogleTest beside it,
# and (through Qt's own qt.toolchain.cmake, which loads this file) for the
# panel itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PANEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PANEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PANEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PANEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PANEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PANEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers, libraries and CMake packages come from the mingw-w64 tree and the
# prefixes named in PANEL_WINDOWS_PREFIXES (Qt for Windows, QCustomPlot,
# GoogleTest), never from the Linux host.
set(CMAKE_FIND_ROOT_PATH /usr/${PANEL_MINGW_TRIPLE} ${PANEL_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
