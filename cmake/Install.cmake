# Install rules: every program under src/, its manual page, README.md, the
# pages of docs/ and the licence (the component "runtime"), and the loader
# writers' kit (the component "development", at the end). `cmake --install build --prefix DIR` puts the programs into
# DIR/bin, the pages into DIR/share/man/man1 and the documents into
# DIR/share/doc/dudozivo; on Windows everything lies side by side in DIR.

if(WIN32)
  set(DUDOZIVO_INSTALL_BINDIR .)
  set(DUDOZIVO_INSTALL_DOCDIR .)
else()
  set(DUDOZIVO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(DUDOZIVO_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
# Directories that an install creates get rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs: every executable target defined in a folder under src/. A
# new program is installed without a change here, but needs its page
# docs/NAME.1.in.
set(DUDOZIVO_PROGRAMS "")
get_property(dudozivo_dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(dir IN LISTS dudozivo_dirs)
  if(NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/src/")
    continue()
  endif()
  get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS dir_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND DUDOZIVO_PROGRAMS ${target})
    endif()
  endforeach()
endforeach()
list(SORT DUDOZIVO_PROGRAMS)

install(TARGETS ${DUDOZIVO_PROGRAMS} RUNTIME DESTINATION ${DUDOZIVO_INSTALL_BINDIR} COMPONENT runtime)
# A stripping install (`cmake --install --strip`, and every package) also
# drops the .comment section that a plain strip leaves behind, as Debian's
# own packaging does.
if(CMAKE_STRIP AND NOT APPLE)
  foreach(program IN LISTS DUDOZIVO_PROGRAMS)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DUDOZIVO_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT runtime)
  endforeach()
endif()

# Manual pages, filled in with the version and the release date. Debian
# wants them compressed with gzip -9n (no name, no time stamp); man reads
# them either way.
set(DUDOZIVO_MAN_PAGES "")
find_program(DUDOZIVO_GZIP gzip)
foreach(program IN LISTS DUDOZIVO_PROGRAMS)
  set(page_in ${PROJECT_SOURCE_DIR}/docs/${program}.1.in)
  if(NOT EXISTS ${page_in})
    message(WARNING "${program} has no manual page ${page_in}")
    continue()
  endif()
  set(page ${PROJECT_BINARY_DIR}/docs/${program}.1)
  configure_file(${page_in} ${page} @ONLY)
  list(APPEND DUDOZIVO_MAN_PAGES ${page})
  if(WIN32)
    continue()
  endif()
  if(DUDOZIVO_GZIP)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${DUDOZIVO_GZIP} -9nkf ${page}
      DEPENDS ${page}
      COMMENT "Compressing the manual page ${program}.1"
      VERBATIM)
    add_custom_target(${program}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endif()
endforeach()

install(FILES README.md DESTINATION ${DUDOZIVO_INSTALL_DOCDIR} COMPONENT runtime)
# The pages of docs/ and the pictures they show, in a folder docs beside
# it, as in the source tree, so that the README's links (docs/PAGE.md) and
# the pages' links to each other (by name alone) lead to them there too.
file(GLOB DUDOZIVO_DOC_PAGES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${DUDOZIVO_DOC_PAGES} DESTINATION ${DUDOZIVO_INSTALL_DOCDIR}/docs COMPONENT runtime)
if(WIN32)
  install(FILES LICENSE DESTINATION ${DUDOZIVO_INSTALL_DOCDIR} RENAME LICENSE.txt COMPONENT runtime)
else()
  # The licence in the machine-readable form that Debian reads.
  install(FILES packaging/debian/copyright DESTINATION ${DUDOZIVO_INSTALL_DOCDIR} COMPONENT runtime)
endif()

# The loader writers' kit: the reader at include/dudozivo/reader.h (the
# start search with its damage rules beside it, search.h), a
# pkg-config file and a CMake package whose find_package(dudozivo) gives the
# interface target dudozivo::reader. Both lie under share/, as the reader is
# one header and the same for every architecture. The format document is
# docs/image-format.md above (and in the Debian package dudozivo-dev, see
# Packaging.cmake).
set(DUDOZIVO_KIT_CMAKEDIR ${CMAKE_INSTALL_DATADIR}/cmake/dudozivo)
set(DUDOZIVO_KIT_PKGCONFIGDIR ${CMAKE_INSTALL_DATADIR}/pkgconfig)
install(FILES src/image/reader.h src/image/search.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dudozivo COMPONENT development)

add_library(dudozivo_reader INTERFACE)
set_target_properties(dudozivo_reader PROPERTIES EXPORT_NAME reader)
target_include_directories(dudozivo_reader INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS dudozivo_reader EXPORT dudozivoTargets COMPONENT development)
install(EXPORT dudozivoTargets NAMESPACE dudozivo:: DESTINATION ${DUDOZIVO_KIT_CMAKEDIR} COMPONENT development)
include(CMakePackageConfigHelpers)
# The config file finds the prefix by going up from its own folder.
string(REGEX REPLACE "[^/]+" ".." DUDOZIVO_KIT_UP "${DUDOZIVO_KIT_CMAKEDIR}")
configure_file(cmake/dudozivoConfig.cmake.in ${PROJECT_BINARY_DIR}/kit/dudozivoConfig.cmake @ONLY)
# 0.x: a newer minor version may change the reader's interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kit/dudozivoConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/kit/dudozivoConfig.cmake ${PROJECT_BINARY_DIR}/kit/dudozivoConfigVersion.cmake
              cmake/dudozivoAddImage.cmake cmake/dudozivoPackImage.cmake
        DESTINATION ${DUDOZIVO_KIT_CMAKEDIR} COMPONENT development)
# The make include of the same build step, named by the pkg-config file's
# variable makeinclude.
set(DUDOZIVO_KIT_MAKEDIR ${CMAKE_INSTALL_DATADIR}/dudozivo)
string(REGEX REPLACE "[^/]+" ".." DUDOZIVO_MK_UP "${DUDOZIVO_KIT_MAKEDIR}")
configure_file(cmake/dudozivo.mk.in ${PROJECT_BINARY_DIR}/kit/dudozivo.mk @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kit/dudozivo.mk DESTINATION ${DUDOZIVO_KIT_MAKEDIR} COMPONENT development)

# The pkg-config file names its prefix by its own place, ${pcfiledir}/../..,
# so that the tree works wherever it is unpacked (the tarball) or installed
# (`cmake --install --prefix DIR` chooses DIR after the build). An install
# into a staging folder, DESTDIR, as the Debian package and other
# distributions' packages are made, names the prefix itself (/usr), which
# the package's files will have. The version is filled in here, the prefix
# at install time.
string(REGEX REPLACE "[^/]+" ".." dudozivo_pc_up "${DUDOZIVO_KIT_PKGCONFIGDIR}")
set(DUDOZIVO_PC_PREFIX "@DUDOZIVO_PC_PREFIX@")
configure_file(cmake/dudozivo.pc.in ${PROJECT_BINARY_DIR}/kit/dudozivo.pc.in @ONLY)
install(CODE "if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
  set(DUDOZIVO_PC_PREFIX \"\\\${pcfiledir}/${dudozivo_pc_up}\")
else()
  set(DUDOZIVO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
endif()
configure_file(\"${PROJECT_BINARY_DIR}/kit/dudozivo.pc.in\" \"${PROJECT_BINARY_DIR}/kit/install/dudozivo.pc\" @ONLY)
file(INSTALL \"${PROJECT_BINARY_DIR}/kit/install/dudozivo.pc\"
     DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${DUDOZIVO_KIT_PKGCONFIGDIR}\"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)" COMPONENT development)
