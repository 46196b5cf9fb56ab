# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (POSIX thread model, so that
# std::thread and std::mutex work). The top CMakeLists.txt runs the test programs through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TL_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TL_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TL_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${TL_MINGW_PREFIX}-objdump CACHE FILEPATH "")

# Libraries and headers of the build machine must never be picked up; programs may.
set(CMAKE_FIND_ROOT_PATH /usr/${TL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no DLL of ours: the compiler's runtimes and winpthread go in statically.
# GCC 12's libstdc++ for C++23 defines std::type_info::operator== inline in every user of it and
# once more in the static library's tinfo.o; both are the same comparison, so the linker may
# keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
