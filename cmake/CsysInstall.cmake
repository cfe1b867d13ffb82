# Installation: the programs svcexit and csys, the engine library and its
# headers, the CMake package csys::csys, the pkg-config file csys.pc, the man
# pages svcexit(1) and csys(1), and the bash completion of csys.
# The Debian packages are built from the same rules by debian/rules.
#
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr [-DBUILD_SHARED_LIBS=ON]
#   cmake --build build && cmake --install build
#
# Headers go to include/csys/: csys.h and os2def.h, the engine's public
# interface (its other headers are internal).  A user includes
# <csys/csys.h>, which finds "os2def.h" beside it; the CMake package and
# csys.pc give the include directory alone.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CSYS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/csys)
set(CSYS_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/csys/csys.h
  ${PROJECT_SOURCE_DIR}/csys/os2def.h)

# The name other projects use, also when they take this tree as a
# subdirectory; <csys/csys.h> then works as it does when installed.
add_library(csys::csys ALIAS csys)

# The shared library is libcsys.so.MAJOR (its SONAME) -> libcsys.so.X.Y.Z.
set_target_properties(csys PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER "${CSYS_PUBLIC_HEADERS}")

# The programs, and the man page of each.
set(CSYS_PROGRAMS svcexit csys_cmd)
set(CSYS_MAN_PAGES svcexit.1 csys.1)

# A shared libcsys outside the system's library directories (/usr/local,
# a staging prefix) is found from the programs' own place.
if(BUILD_SHARED_LIBS)
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" csys_system_libdir)
  if(csys_system_libdir EQUAL -1)
    file(RELATIVE_PATH csys_bin_to_lib
      ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${CSYS_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${csys_bin_to_lib}")
  endif()
endif()

# The shared library exports the public interface and nothing else: the
# names that begin with Csys (csys.map); the engine's own functions are
# hidden (csysprim.h).
if(BUILD_SHARED_LIBS)
  target_link_options(csys PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/csys.map)
  set_property(TARGET csys APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/csys.map)
endif()

install(TARGETS ${CSYS_PROGRAMS}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tools/csys.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME csys)

install(TARGETS csys EXPORT csysTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/csys)

install(EXPORT csysTargets
  NAMESPACE csys::
  DESTINATION ${CSYS_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/csysConfig.cmake.in
  ${PROJECT_BINARY_DIR}/csysConfig.cmake
  INSTALL_DESTINATION ${CSYS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/csysConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/csysConfig.cmake
  ${PROJECT_BINARY_DIR}/csysConfigVersion.cmake
  DESTINATION ${CSYS_CMAKE_DIR})

# csys.pc names the prefix it is installed under, which is known only when
# installing (cmake --install --prefix and DESTDIR change it).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(CSYS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(CSYS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(CSYS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(CSYS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(CSYS_PC_PREFIX "@CSYS_PC_PREFIX@") # filled in when installing
configure_file(${CMAKE_CURRENT_LIST_DIR}/csys.pc.in ${PROJECT_BINARY_DIR}/csys.pc.in @ONLY)
install(CODE "
  set(CSYS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/csys.pc.in\" \"${PROJECT_BINARY_DIR}/csys.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/csys.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man pages, installed gzipped as Debian does.
find_program(CSYS_GZIP gzip)
foreach(page ${CSYS_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(CSYS_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
      COMMAND ${CSYS_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${page}
      DEPENDS ${source}
      COMMENT "Compressing the man page ${page}"
      VERBATIM)
    list(APPEND csys_gzipped_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(CSYS_GZIP)
  add_custom_target(man_pages ALL DEPENDS ${csys_gzipped_pages})
  install(FILES ${csys_gzipped_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
