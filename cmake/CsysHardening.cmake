# Hardening, on by default since svcexit runs as root: the protections a
# Debian package gets from hardening=+all, for every build of the project.
#
#   -D_FORTIFY_SOURCE=3        checked libc string and memory calls (in
#                              optimised builds: Release, RelWithDebInfo,
#                              MinSizeRel; it needs the optimiser)
#   -fstack-protector-strong   stack canaries
#   -fstack-clash-protection   the stack grows a page at a time, each
#                              touched, so it cannot jump past the guard
#   -fcf-protection            (x86-64) indirect branch targets marked and
#                              shadow-stack compatible code (CET)
#   PIE                        position-independent programs (-static-pie
#                              for the statically linked svcexit)
#   -Wl,-z,relro,-z,now        read-only relocations, bound at load time
#
# A protection already named in CFLAGS, CXXFLAGS or LDFLAGS (as in a
# package build, where dpkg-buildflags chooses them) is left as given; the
# two flags without a linker part are added only where both compilers take
# them.
# _FORTIFY_SOURCE is left out with CSYS_SANITIZE and in the fuzz build: the
# sanitizers' checks see the plain libc calls, which fortification replaces.  -DCSYS_HARDENING=OFF
# builds without any of them.

option(CSYS_HARDENING "Fortify, stack protector, PIE and full RELRO" ON)

# How the programs are compiled and linked when CSYS_STATIC_PROGRAMS holds.
set(CSYS_STATIC_COMPILE_OPTIONS)
set(CSYS_STATIC_LINK_OPTIONS -static)

if(NOT CSYS_HARDENING OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

set(csys_given_cflags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
set(csys_given_ldflags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")

if(NOT csys_given_cflags MATCHES "_FORTIFY_SOURCE" AND NOT CSYS_SANITIZE AND NOT CSYS_BUILD_FUZZ)
  # -U first: some compilers define a level of their own.
  set(csys_optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
  add_compile_options($<${csys_optimised}:-U_FORTIFY_SOURCE> $<${csys_optimised}:-D_FORTIFY_SOURCE=3>)
endif()

if(NOT csys_given_cflags MATCHES "-f(no-)?stack-protector")
  add_compile_options(-fstack-protector-strong)
endif()

include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
# csys_protection FLAG VAR: adds FLAG to every compile where the C and the
# C++ compiler both take it and CFLAGS/CXXFLAGS do not name it already.
function(csys_protection flag var)
  string(REGEX REPLACE "^-f(no-)?" "" name "${flag}")
  if(csys_given_cflags MATCHES "-f(no-)?${name}")
    return()
  endif()
  check_c_compiler_flag(${flag} ${var}_C)
  check_cxx_compiler_flag(${flag} ${var}_CXX)
  if(${var}_C AND ${var}_CXX)
    add_compile_options(${flag})
  endif()
endfunction()
csys_protection(-fstack-clash-protection CSYS_HAVE_STACK_CLASH_PROTECTION)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  csys_protection(-fcf-protection CSYS_HAVE_CF_PROTECTION)
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT csys_given_ldflags MATCHES "-z,relro")
  add_link_options(-Wl,-z,relro)
endif()
if(NOT csys_given_ldflags MATCHES "-z,now")
  add_link_options(-Wl,-z,now)
endif()

# A static program stays position-independent where the C library allows.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("int main() { return 0; }" CSYS_HAVE_STATIC_PIE)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(CSYS_HAVE_STATIC_PIE)
  set(CSYS_STATIC_COMPILE_OPTIONS -fPIE)
  set(CSYS_STATIC_LINK_OPTIONS -static-pie)
endif()
