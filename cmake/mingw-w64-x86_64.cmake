# Debian's MinGW-w64 cross compilers for 64-bit Windows, with POSIX threads (std::thread, std::mutex).
# The libraries scripts/windows-deps.sh builds are searched in its prefix first, then in the compilers' own folder
# (zlib from libz-mingw-w64-dev); nothing is taken from the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KARUVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KARUVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KARUVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KARUVO_MINGW}-windres)

# A path from the command line or the environment wins; the default is where scripts/windows-deps.sh installs.
if(NOT KARUVO_WINDOWS_DEPS)
  if(DEFINED ENV{KARUVO_WINDOWS_DEPS})
    set(KARUVO_WINDOWS_DEPS $ENV{KARUVO_WINDOWS_DEPS})
  else()
    get_filename_component(KARUVO_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KARUVO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${KARUVO_WINDOWS_DEPS} /usr/${KARUVO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: an import library (.dll.a) would make the program need a DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS ON)

# pkg-config reads the prefix's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${KARUVO_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything linked statically, the C and C++ runtimes and winpthread included, so that the programs need no DLL
# beyond those Windows ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

