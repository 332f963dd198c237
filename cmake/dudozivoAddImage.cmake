# dudozivo_add_image: an image packed and checked as a step of the build.
#
#   dudozivo_add_image(TARGET cart OUTPUT cart.bin BASE loader.bin
#                      INPUTS a.nes b.nes [END_RECORD] [MAX_SIZE 32M] [CHECK])
#
# adds the target `cart` (part of ALL) that builds cart.bin: the packer
# dudozivo::dudozivo packs BASE and INPUTS (with the end record for
# END_RECORD), then the lister dudozivo::list checks the image against its
# base (with --max-size for MAX_SIZE, and with --check for CHECK, so that
# its findings fail the build too). A relative BASE or input is taken from
# the current source folder, a relative OUTPUT from the current binary
# folder; BASE and inputs may also name targets of the project (their
# files are packed, once built) and hold generator expressions. The image
# is packed again when the base, an input or a program changes, and not
# otherwise. The build fails, with the programs' own lines and without
# leaving an image, when the packer fails or passes an input over (one it
# cannot read, or an empty one), or when the lister finds fault.
#
# The programs are the installed ones (find_package(dudozivo)), or those of
# this project when it is added with add_subdirectory().

# The path of one file to pack into `out` and what the image's rule must
# depend on for it into `deps_var`: a target's file and the target, or a
# path made absolute from `base_dir`.
function(_dudozivo_image_file out deps_var item base_dir)
  set(deps ${${deps_var}})
  if(TARGET "${item}")
    set(file "$<TARGET_FILE:${item}>")
    list(APPEND deps "${item}")
  elseif(item MATCHES "^\\$<")
    set(file "${item}")
    list(APPEND deps "${item}")
  else()
    get_filename_component(file "${item}" ABSOLUTE BASE_DIR "${base_dir}")
    list(APPEND deps "${file}")
  endif()
  set(${out} "${file}" PARENT_SCOPE)
  set(${deps_var} "${deps}" PARENT_SCOPE)
endfunction()

function(dudozivo_add_image)
  cmake_parse_arguments(PARSE_ARGV 0 arg "END_RECORD;CHECK" "TARGET;OUTPUT;BASE;MAX_SIZE" "INPUTS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dudozivo_add_image: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required IN ITEMS TARGET OUTPUT BASE INPUTS)
    if(NOT arg_${required})
      message(FATAL_ERROR "dudozivo_add_image: ${required} is missing")
    endif()
  endforeach()
  if(DEFINED arg_MAX_SIZE AND NOT arg_MAX_SIZE MATCHES "^[0-9]+[KMG]?$")
    message(FATAL_ERROR "dudozivo_add_image: MAX_SIZE ${arg_MAX_SIZE} is not a size such as 32768, 64K, 32M or 1G")
  endif()

  set(deps "")
  foreach(tool IN ITEMS dudozivo::dudozivo dudozivo::list)
    if(NOT TARGET ${tool})
      message(FATAL_ERROR "dudozivo_add_image: the program ${tool} is not there; install the tools "
                          "(the Debian package dudozivo) beside the kit, or add the dudozivo source tree "
                          "with add_subdirectory()")
    endif()
    get_target_property(aliased ${tool} ALIASED_TARGET)
    get_target_property(built_by ${tool} DUDOZIVO_BUILT_BY)
    if(aliased)
      list(APPEND deps ${aliased})
    else()
      list(APPEND deps "$<TARGET_FILE:${tool}>")
      if(built_by)
        list(APPEND deps ${built_by})
      endif()
    endif()
  endforeach()

  _dudozivo_image_file(base deps "${arg_BASE}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(inputs "")
  foreach(input IN LISTS arg_INPUTS)
    _dudozivo_image_file(file deps "${input}" "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${file}")
  endforeach()
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  set(settings -DDUDOZIVO=$<TARGET_FILE:dudozivo::dudozivo> -DDUDOZIVO_LIST=$<TARGET_FILE:dudozivo::list>
               -DOUTPUT=${output} -DBASE=${base})
  if(arg_END_RECORD)
    list(APPEND settings -DEND_RECORD=ON)
  endif()
  if(arg_CHECK)
    list(APPEND settings -DCHECK=ON)
  endif()
  if(DEFINED arg_MAX_SIZE)
    list(APPEND settings -DMAX_SIZE=${arg_MAX_SIZE})
  endif()
  # The script that runs the two programs lies beside this file.
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dudozivoPackImage.cmake)
  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  # The inputs follow the script, one argument each, as given.
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} ${settings} -P ${script} ${inputs}
    DEPENDS ${deps} ${script}
    COMMENT "Packing the image ${shown}"
    VERBATIM)
  add_custom_target(${arg_TARGET} ALL DEPENDS ${output})
endfunction()
