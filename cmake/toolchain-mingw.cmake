# Shared by toolchain-mingw-i686.cmake and toolchain-mingw-x86_64.cmake,
# which set MINGW_TRIPLE and MINGW_PACKAGE_ARCH first.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants, since GoogleTest needs std::mutex.
find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLE}-gcc-posix)
if(NOT CMAKE_C_COMPILER)
    message(FATAL_ERROR "${MINGW_TRIPLE}-gcc-posix not found: install gcc-mingw-w64-${MINGW_PACKAGE_ARCH}")
endif()
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-posix)
if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "${MINGW_TRIPLE}-g++-posix not found: install g++-mingw-w64-${MINGW_PACKAGE_ARCH}")
endif()
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres)
if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "${MINGW_TRIPLE}-windres not found: install binutils-mingw-w64-${MINGW_PACKAGE_ARCH}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# One Wine prefix per build folder; the wrapper creates it on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
