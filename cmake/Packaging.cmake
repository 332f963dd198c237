# Packages, made by CPack from the install rules of Install.cmake:
#   cpack --config build-release/CPackConfig.cmake -G DEB   the Debian package
#   cpack --config build-release/CPackConfig.cmake -G TGZ   a tarball of the install tree
#   cpack --config build-windows/CPackConfig.cmake -G ZIP   (Windows build) the .exe files and the README
# Name, version and description come from project(). The packages and
# CPack's staging folder _CPack_Packages go to BUILD/packages, wherever
# cpack runs (the source tree, say), unless -B names another folder.

set(DUDOZIVO_MAINTAINER "dudozivo maintainers <dudozivo@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
# (The default address is a placeholder in a reserved domain: whoever
# publishes the packages sets their own with -DDUDOZIVO_MAINTAINER=...)
set(DUDOZIVO_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(DUDOZIVO_DEB_VERSION ${PROJECT_VERSION}-${DUDOZIVO_DEB_RELEASE})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The dudozivo developers")
set(CPACK_PACKAGE_CONTACT ${DUDOZIVO_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "dudozivo builds one image file for a flash or cartridge device from a base\n\
file and a list of input files: the base's bytes unchanged, then for every\n\
input a 44-byte entry header (magic number, name, extension, length), the\n\
input's bytes and zero fill to a multiple of four, and on request a closing\n\
end record. For NES ROM images in the iNES format it prints the CRC-32 of\n\
the PRG and CHR areas of each packed file.\n\
dudozivo-list lists the entries of such an image with the same checksums,\n\
checks that the image is whole, and extracts the packed files.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

string(TOLOWER "${CMAKE_SYSTEM_NAME}" dudozivo_system)
set(dudozivo_arch ${CMAKE_SYSTEM_PROCESSOR})
if(dudozivo_arch MATCHES "^(AMD64|amd64)$")
  set(dudozivo_arch x86_64)
endif()
set(DUDOZIVO_PACKAGE_SYSTEM ${dudozivo_system}-${dudozivo_arch})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${DUDOZIVO_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

# Debian: files under /usr, the C library dependencies found by
# dpkg-shlibdeps, and the changelog that Debian wants beside the copyright.
set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DUDOZIVO_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DUDOZIVO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

if(NOT WIN32 AND DUDOZIVO_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
  configure_file(packaging/debian/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${DUDOZIVO_GZIP} -9nkf ${changelog}
    DEPENDS ${changelog}
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
  # Only the Debian package carries it (see CPackOptions.cmake).
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

  # The development package dudozivo-dev: the kit (the component
  # "development" of Install.cmake), and in its own doc directory the
  # format document, the copyright file and the changelog, as Debian wants
  # them for every package; it needs nothing of the tools.
  set(dev_docdir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME}-dev)
  install(FILES docs/image-format.md packaging/debian/copyright ${changelog}.gz DESTINATION ${dev_docdir}
          COMPONENT debian_dev EXCLUDE_FROM_ALL)
  file(READ packaging/debian/lintian-overrides overrides)
  string(REGEX REPLACE "(^|\n)${PROJECT_NAME}:" "\\1${PROJECT_NAME}-dev:" overrides "${overrides}")
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/lintian-overrides-dev "${overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian-overrides-dev
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME}-dev
          COMPONENT debian_dev EXCLUDE_FROM_ALL)
endif()

# The two Debian packages, made by one `cpack -G DEB` (see CPackOptions.cmake):
# dudozivo, the tools, and dudozivo-dev, the kit, for every architecture.
# Each package's Description is its summary line and its text (so
# CPackOptions.cmake keeps CPack from putting the tools' summary before the
# kit's).
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PROJECT_NAME}-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS ${PROJECT_NAME})
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Reader for dudozivo images, for loader writers\n\
The header dudozivo/reader.h defines the dudozivo image format and reads\n\
images held in memory, or read from storage a header at a time through a\n\
function the loader gives: it walks the chain of entries, finds where the\n\
entries begin when the base's length is not known, and looks an entry up\n\
by name and extension. It is freestanding C89 (and C++) without heap,\n\
I/O or library calls, for loaders on devices, 8-bit CPUs too. A\n\
pkg-config file (dudozivo) and a CMake package (find_package(dudozivo),\n\
target dudozivo::reader) come with it, and the description of the format.\n\
With the package dudozivo, the CMake function dudozivo_add_image and the\n\
make include dudozivo.mk pack and check an image as a step of a build.")

# Settings that depend on the generator chosen when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)

include(CPack)
