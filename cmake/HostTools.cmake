# The packer and the lister for a cross build that holds this project as a
# subdirectory: built from this source tree, in a build of its own below
# this one, with the build machine's compilers (the cross build's toolchain
# file is not passed on), and given to the cross build as the imported
# programs dudozivo::dudozivo and dudozivo::list that dudozivo_add_image
# runs. The build machine's compilers are CMake's usual choice there (the
# environment's CC and CXX, else cc and c++); DUDOZIVO_HOST_CMAKE_ARGS
# passes more settings to that build.
include(ExternalProject)
set(DUDOZIVO_HOST_CMAKE_ARGS "" CACHE STRING "Settings for the build of the tools for the build machine")
set(dudozivo_host_dir ${PROJECT_BINARY_DIR}/host)
if(CMAKE_HOST_WIN32)
  set(dudozivo_host_suffix .exe)
else()
  set(dudozivo_host_suffix "")
endif()
set(dudozivo_host_packer ${dudozivo_host_dir}/dudozivo${dudozivo_host_suffix})
set(dudozivo_host_lister ${dudozivo_host_dir}/dudozivo-list${dudozivo_host_suffix})
ExternalProject_Add(dudozivo_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${dudozivo_host_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${DUDOZIVO_HOST_CMAKE_ARGS}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${dudozivo_host_packer} ${dudozivo_host_lister})
foreach(tool IN ITEMS dudozivo list)
  if(tool STREQUAL "dudozivo")
    set(file ${dudozivo_host_packer})
  else()
    set(file ${dudozivo_host_lister})
  endif()
  add_executable(dudozivo::${tool} IMPORTED GLOBAL)
  # dudozivo_add_image makes its images wait for the build that makes them.
  set_target_properties(dudozivo::${tool} PROPERTIES IMPORTED_LOCATION ${file}
                        DUDOZIVO_BUILT_BY dudozivo_host_tools)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/dudozivoAddImage.cmake)
