# Read by cpack once the generator is known. The Debian packages are two:
# dudozivo (the runtime files and the Debian changelog) and dudozivo-dev
# (the loader writers' kit and its Debian files). The tarball holds the
# install tree, the runtime files and the kit; the Windows zip the runtime
# files alone.
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_COMPONENTS_ALL debian development debian_dev)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENT_RUNTIME_GROUP tools)
  set(CPACK_COMPONENT_DEBIAN_GROUP tools)
  set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
  set(CPACK_COMPONENT_DEBIAN_DEV_GROUP dev)
  # The Descriptions of Packaging.cmake begin with their own summaries.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
else()
  if(NOT CPACK_GENERATOR STREQUAL "ZIP")
    list(APPEND CPACK_COMPONENTS_ALL development)
  endif()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # Archives unpack into one folder named like the archive.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
