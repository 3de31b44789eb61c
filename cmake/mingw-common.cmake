# The part of the Windows cross builds that both targets share: Debian's
# mingw-w64 compilers in their posix thread model (std::thread works), the
# dependencies built for the target by scripts/deps, and one static
# executable with no DLL of its own beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${mingwtriple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwtriple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwtriple}-windres)

# Read from the environment, as try_compile runs this file again without
# the cache of the build.
if(DEFINED ENV{FRAMVIK_WINDEPS})
  set(windeps $ENV{FRAMVIK_WINDEPS}/${mingwtriple})
else()
  get_filename_component(windeps ${CMAKE_CURRENT_LIST_DIR}/../build-win/deps/${mingwtriple} ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${mingwtriple} ${windeps})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${windeps}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# zlib's import library would make the program need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
