# The hardening Debian's own packages get (dpkg-buildflags with hardening=+all), for the optimised builds that are
# installed or packaged. Added after CMAKE_<LANG>_FLAGS, so whatever a packager passes in stays; a flag of a kind the
# packager already chose (another _FORTIFY_SOURCE level, another stack protector) is left to the packager's choice.
# The sanitizer and fuzz builds are left alone: their instrumentation and these checks get in each other's way, and
# _FORTIFY_SOURCE does nothing without optimisation.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(KARUVO_HARDENING "Build Release, RelWithDebInfo and MinSizeRel with Debian's hardening flags" ON)

function(karuvo_hardening)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  if(NOT KARUVO_HARDENING OR KARUVO_SANITIZE OR KARUVO_FUZZ OR NOT build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
    return()
  endif()
  set(given " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ")
  set(given_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")

  # Each entry: the flag to add, and the pattern of the packager's flags that already decide the same thing.
  set(compile_flags
      "-D_FORTIFY_SOURCE=2|_FORTIFY_SOURCE"
      "-fstack-protector-strong|-f(no-)?stack-protector"
      "-fstack-clash-protection|-f(no-)?stack-clash-protection"
      "-fcf-protection|-fcf-protection"
      "-Wformat|-Wformat "
      "-Werror=format-security|format-security")
  set(added)
  # -Werror=format-security means nothing, and warns, without -Wformat.
  set(CMAKE_REQUIRED_FLAGS -Wformat)
  foreach(entry IN LISTS compile_flags)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 flag)
    list(GET parts 1 pattern)
    if(given MATCHES "${pattern}")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "KARUVO_HAS${flag}" var)
    check_cxx_compiler_flag("${flag}" ${var})
    if(${var})
      add_compile_options("${flag}")
      list(APPEND added "${flag}")
    endif()
  endforeach()

  # Position-independent executables, so that address space layout randomisation moves the programs too.
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)
  list(APPEND added -fPIE -pie)

  # Debian 12's C library start files carry no CET note, so the linker would drop the mark the rest of the
  # program earns with -fcf-protection; it is set for the whole program instead. Their code (_start, _init, _fini)
  # uses plain calls and returns, and the kernel enforces no indirect-branch tracking in user space.
  if("-fcf-protection" IN_LIST added AND NOT given_link MATCHES "-z,(ibt|shstk)")
    check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" KARUVO_LINKER_MARKS_CET)
    if(KARUVO_LINKER_MARKS_CET)
      add_link_options("LINKER:-z,ibt" "LINKER:-z,shstk")
      list(APPEND added "-Wl,-z,ibt" "-Wl,-z,shstk")
    endif()
  endif()
  if(NOT given_link MATCHES "-z,(no)?relro")
    add_link_options("LINKER:-z,relro")
    list(APPEND added "-Wl,-z,relro")
  endif()
  if(NOT given_link MATCHES "-z,(now|lazy)")
    add_link_options("LINKER:-z,now")
    list(APPEND added "-Wl,-z,now")
  endif()
  list(JOIN added " " added)
  message(STATUS "Hardening: ${added}")
endfunction()
