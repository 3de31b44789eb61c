# 32-bit x86 Windows. Its programs cannot run under Wine on these machines.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(mingwtriple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
