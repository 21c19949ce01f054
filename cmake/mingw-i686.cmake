# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686).
# The -posix thread model is the one whose libstdc++ has std::thread and
# std::mutex; the -win32 one lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# Only the MinGW sysroot is searched for headers and libraries: Linux headers
# under /usr/include never reach the cross compiler.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 32-bit Windows hands threads and callers a stack aligned to 4 bytes only;
# code that keeps SSE values on the stack realigns it in every function that
# needs it. -mstackrealign alone realigns only the functions that the
# compiler expects to need it before register allocation: SSE spill slots of
# a local function (the checksum's carry-less multiplication) then still
# assume 16 bytes and fault on a worker thread. Declaring the incoming
# alignment 4 bytes makes every function that needs more realign itself.
# The runtime is linked statically: the DLLs and programs need no
# libgcc/libstdc++/libwinpthread DLL beside them.
set(CMAKE_CXX_FLAGS_INIT "-mstackrealign -mincoming-stack-boundary=2")
set(CMAKE_C_FLAGS_INIT "-mstackrealign -mincoming-stack-boundary=2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Cross-built programs run under wine.
find_program(KQ_WINE wine)
if(KQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KQ_WINE})
endif()
