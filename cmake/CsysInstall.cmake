# Installation: the program, the engine library and its headers, the CMake
# package csys::csys, the pkg-config file csys.pc, the man page svcexit(1),
# and the Debian package built from all of them by CPack.
#
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr [-DBUILD_SHARED_LIBS=ON]
#   cmake --build build && cmake --install build      # or: cd build && cpack -G DEB
#
# Headers go to include/csys/; a user includes <csys/csys.h>, which finds
# "os2def.h" beside it.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CSYS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/csys)
set(CSYS_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/csys/csys.h
  ${PROJECT_SOURCE_DIR}/csys/csysprim.h
  ${PROJECT_SOURCE_DIR}/csys/os2def.h)

# The name other projects use, also when they take this tree as a
# subdirectory; <csys/csys.h> then works as it does when installed.
add_library(csys::csys ALIAS csys)
target_include_directories(os2def INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)

# The shared library is libcsys.so.MAJOR (its SONAME) -> libcsys.so.X.Y.Z.
set_target_properties(csys PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER "${CSYS_PUBLIC_HEADERS}")

# A shared libcsys outside the system's library directories (/usr/local,
# a staging prefix) is found from the program's own place.
if(BUILD_SHARED_LIBS)
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" csys_system_libdir)
  if(csys_system_libdir EQUAL -1)
    file(RELATIVE_PATH csys_bin_to_lib
      ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(svcexit PROPERTIES INSTALL_RPATH "$ORIGIN/${csys_bin_to_lib}")
  endif()
endif()

# The shared library exports the public interface and nothing else.
if(BUILD_SHARED_LIBS)
  target_link_options(csys PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/csys.map)
  set_property(TARGET csys APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/csys.map)
endif()

install(TARGETS svcexit
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# os2def carries the include path; it is exported beside csys as csys::os2def.
install(TARGETS csys os2def EXPORT csysTargets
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
# installing (cmake --install --prefix, DESTDIR and CPack all change it).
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

# The man page, installed gzipped as Debian does.
set(CSYS_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/svcexit.1)
find_program(CSYS_GZIP gzip)
if(CSYS_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/svcexit.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CSYS_MAN_PAGE} ${PROJECT_BINARY_DIR}/man/svcexit.1
    COMMAND ${CSYS_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/svcexit.1
    DEPENDS ${CSYS_MAN_PAGE}
    COMMENT "Compressing the man page svcexit(1)"
    VERBATIM)
  add_custom_target(svcexit_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/svcexit.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/svcexit.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CSYS_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package: cpack -G DEB in the build directory.  Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so the library lands in the multiarch directory.
set(CPACK_PACKAGE_NAME svcexit)
set(CPACK_PACKAGE_VENDOR "The csys developers")
set(CPACK_PACKAGE_CONTACT "The csys developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "OS/2 service exit that makes CONFIG.SYS set QORNLS=DISABLE")
set(CPACK_PACKAGE_DESCRIPTION
"svcexit runs after a servicing tool has serviced system components. For
every syslevel file in MRVSYSLEVELS that names SYSLEVEL.OS2 it makes the
CONFIG.SYS in the root of that drive set QORNLS to DISABLE, writing the
file back safely. OS/2 drives map to directories named in OS2_DRIVES.
.
The package also holds csys, the CONFIG.SYS statement engine behind it: a C
library that looks up and edits SET statements and the SET HELP list of a
CONFIG.SYS text held in memory, with its headers, a CMake package
(find_package(csys)) and a pkg-config file (csys.pc).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BUILD_SHARED_LIBS)
  # A shlibs file for libcsys.so.MAJOR and the ldconfig trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()
# Install with DESTDIR under the real prefix, so csys.pc names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

# ---- csys, the command --------------------------------------------------
# The program bin/csys, its man page csys(1), gzipped like svcexit(1), and
# its bash completion.  Kept apart from the packaging above.
install(TARGETS csys_cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(BUILD_SHARED_LIBS)
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" csys_cmd_system_libdir)
  if(csys_cmd_system_libdir EQUAL -1)
    file(RELATIVE_PATH csys_cmd_bin_to_lib
      ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(csys_cmd PROPERTIES INSTALL_RPATH "$ORIGIN/${csys_cmd_bin_to_lib}")
  endif()
endif()
set(CSYS_CMD_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/csys.1)
find_program(CSYS_CMD_GZIP gzip)
if(CSYS_CMD_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/csys.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CSYS_CMD_MAN_PAGE} ${PROJECT_BINARY_DIR}/man/csys.1
    COMMAND ${CSYS_CMD_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/csys.1
    DEPENDS ${CSYS_CMD_MAN_PAGE}
    COMMENT "Compressing the man page csys(1)"
    VERBATIM)
  add_custom_target(csys_cmd_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/csys.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/csys.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CSYS_CMD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/tools/csys.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME csys)
