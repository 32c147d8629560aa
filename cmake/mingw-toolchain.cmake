# What both Windows cross toolchain files share: Debian's MinGW-w64 with the
# posix thread model, for the processor and triple the including file sets
# (CMAKE_SYSTEM_PROCESSOR, QM_MINGW_TRIPLE).
#
# The posix thread model is required: with GCC 12 the win32 model has no
# std::mutex or std::thread, and the library uses them. Its runtime
# (libstdc++, libgcc, winpthread) is linked statically by the targets, so the
# DLL depends on Windows system DLLs only.

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QM_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QM_MINGW_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${QM_MINGW_TRIPLE}-ranlib CACHE FILEPATH "Ranlib")
set(CMAKE_OBJDUMP ${QM_MINGW_TRIPLE}-objdump CACHE FILEPATH "Object dumper")
set(CMAKE_NM ${QM_MINGW_TRIPLE}-nm CACHE FILEPATH "Symbol lister")
set(CMAKE_DLLTOOL ${QM_MINGW_TRIPLE}-dlltool CACHE FILEPATH "Import library tool")

# Headers and libraries of the target only; programs of the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
