# Read by cpack once the generator is known. The Debian package is made of
# the runtime files and the Debian changelog; every other package of the
# runtime files alone.
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_COMPONENTS_ALL debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
else()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # Archives unpack into one folder named like the archive.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
