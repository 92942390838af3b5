# Cross-compiling the Windows edition (64-bit PE32+ programs) on Debian with
# MinGW-w64, threads model "posix" so that std::thread and std::mutex work.
# The programs are linked fully static: they need no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORLUNE_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORLUNE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORLUNE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORLUNE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORLUNE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 7 and later: GetTickCount64, the condition variables of the
# threads library and the WinHTTP options used.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
