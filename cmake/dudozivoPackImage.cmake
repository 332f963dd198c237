# The build step of dudozivo_add_image (dudozivoAddImage.cmake):
#
#   cmake -DDUDOZIVO=packer -DDUDOZIVO_LIST=lister -DOUTPUT=image -DBASE=base
#         [-DEND_RECORD=ON] [-DCHECK=ON] [-DMAX_SIZE=size] -P dudozivoPackImage.cmake INPUT...
#
# packs the image and checks it against its base. The programs' error lines
# go to the error stream as they write them. When the packer fails or packs
# fewer entries than it was given inputs, or the lister finds fault, the
# image is removed (so that the next build tries again rather than taking
# it as made) and the step fails.

# The inputs are the arguments after the script's own name.
set(inputs "")
set(in_inputs OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 2 ${last})
  math(EXPR previous "${i} - 1")
  if(in_inputs)
    list(APPEND inputs "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${previous} STREQUAL "-P")
    set(in_inputs ON)
  endif()
endforeach()

# The packer takes every argument that begins with "-" for an option: such
# a name is passed as ./NAME, which names the same file.
function(as_operand out path)
  if(path MATCHES "^-")
    set(path "./${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

as_operand(image "${OUTPUT}")
as_operand(base "${BASE}")
set(pack_args -b "${base}" -o "${image}")
if(END_RECORD)
  list(APPEND pack_args -c)
endif()
set(count 0)
foreach(input IN LISTS inputs)
  as_operand(input "${input}")
  list(APPEND pack_args "${input}")
  math(EXPR count "${count} + 1")
endforeach()

# What went wrong, when something did: printed as it is, before the image
# is removed and the step fails.
set(failure "")
execute_process(COMMAND ${DUDOZIVO} ${pack_args} RESULT_VARIABLE status OUTPUT_VARIABLE lines)
string(REGEX MATCHALL "(^|\n)<JOIN> " joined "${lines}")
list(LENGTH joined packed)
if(NOT status EQUAL 0)
  set(failure "${OUTPUT}: the packer ended with status ${status}")
elseif(NOT packed EQUAL count)
  set(failure "${OUTPUT}: ${packed} of ${count} inputs packed; the packer passes over an input that it cannot read and an empty one")
  foreach(input IN LISTS inputs)
    if(NOT EXISTS "${input}" OR IS_DIRECTORY "${input}")
      string(APPEND failure "\n  ${input}: not a file")
    else()
      file(SIZE "${input}" size)
      if(size EQUAL 0)
        string(APPEND failure "\n  ${input}: empty")
      endif()
    endif()
  endforeach()
else()
  set(check_args -b "${base}")
  if(CHECK)
    list(APPEND check_args --check)
  endif()
  if(DEFINED MAX_SIZE)
    list(APPEND check_args --max-size "${MAX_SIZE}")
  endif()
  execute_process(COMMAND ${DUDOZIVO_LIST} ${check_args} -- "${OUTPUT}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
  if(NOT status EQUAL 0)
    # The <SIZE> line says how full the image is.
    string(REGEX MATCH "<SIZE> [^\n]*" failure "${listing}")
    if(failure)
      string(APPEND failure "\n")
    endif()
    string(APPEND failure "${OUTPUT}: the lister found fault (status ${status})")
  endif()
endif()
if(failure)
  file(REMOVE "${OUTPUT}")
  message("${failure}")
  message(FATAL_ERROR "The image ${OUTPUT} is not made.")
endif()
