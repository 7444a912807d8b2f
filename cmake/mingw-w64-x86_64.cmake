# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers
# (posix thread model, as the cross-built Qt was made with).
# The cross Qt's folder comes in ORBEK_QT_MINGW_DIR (scripts/build-windows.sh
# unpacks it and passes it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ORBEK_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER /usr/bin/${ORBEK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${ORBEK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${ORBEK_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${ORBEK_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${ORBEK_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Try-compiles see the variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORBEK_QT_MINGW_DIR)

set(CMAKE_FIND_ROOT_PATH /usr/${ORBEK_MINGW_TRIPLET} ${ORBEK_QT_MINGW_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
