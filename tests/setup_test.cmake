# The README's set-up, checked as a newcomer meets it, with this machine's
# cmake in a fresh build folder (cmake -P, from CTest):
#
#   -DMODE=quick_start: the first command of the quick start builds every
#     program (PROGRAMS) and the example, and the lister lists the example
#     image as the README shows it.
#   -DMODE=dependencies: configuring with each dependency hidden
#     (CMAKE_IGNORE_PATH) stops with, or warns of, a line that names the
#     Debian package to install, and that package stands on the README's
#     apt-get line.
#
# Other variables: SOURCE_DIR, WORK_DIR (emptied first), PROGRAMS, and for
# the dependencies JSON_DIRS and GTEST_DIRS, the folders to hide.
cmake_minimum_required(VERSION 3.20)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(READ ${SOURCE_DIR}/README.md readme)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(MODE STREQUAL "quick_start")
  set(first "cmake -S . -B build && cmake --build build --target example")
  string(FIND "${readme}" "\n${first}\n" at)
  if(at EQUAL -1)
    fail("README.md no longer holds the quick start's first command: ${first}")
  endif()
  # That command, with the build folder here.
  set(build ${WORK_DIR}/build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("configuring failed:\n${out}${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target example --parallel 2
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("cmake --build --target example failed:\n${out}${err}")
  endif()
  string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
  foreach(program IN LISTS PROGRAMS)
    if(NOT EXISTS ${build}/${program})
      fail("the quick start's first command does not build ${program}")
    endif()
  endforeach()
  # The listing the README shows, after "The output, one line each".
  string(REGEX MATCH "```\n(<START> 1000 found[^\n]*\n[^`]*<TOTAL>[^\n]*\n)```" block "${readme}")
  if(NOT block)
    fail("README.md shows no listing of the example")
  endif()
  set(shown "${CMAKE_MATCH_1}")
  string(REGEX REPLACE " *\\(or \"given\"[^)]*\\)" "" shown "${shown}")
  execute_process(COMMAND ${build}/dudozivo-list cart.bin WORKING_DIRECTORY ${build}/example
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL shown)
    fail("dudozivo-list cart.bin gave status ${status}, the error stream\n${err}and\n${out}"
         "where the README shows\n${shown}")
  endif()
elseif(MODE STREQUAL "dependencies")
  string(REGEX MATCH "\n(sudo )?apt-get install ([^\n]*)\n" apt "${readme}")
  if(NOT apt)
    fail("README.md holds no apt-get install line")
  endif()
  string(REPLACE " " ";" listed "${CMAKE_MATCH_2}")
  # Each dependency: a name for the messages, the package, the folders to
  # hide, and whether configuring stops (a library the programs need) or
  # goes on without the tests (GoogleTest).
  set(deps "json|nlohmann-json3-dev|${JSON_DIRS}|stops" "gtest|libgtest-dev|${GTEST_DIRS}|warns")
  foreach(dep IN LISTS deps)
    string(REPLACE "|" ";" dep "${dep}")
    list(GET dep 0 name)
    list(GET dep 1 package)
    list(GET dep 2 hidden)
    list(GET dep 3 outcome)
    string(REPLACE "," ";" hidden "${hidden}")
    if(NOT package IN_LIST listed)
      fail("${package} is needed but not on the README's apt-get line: ${CMAKE_MATCH_2}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} "-DCMAKE_IGNORE_PATH=${hidden}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(FIND "${out}${err}" "apt-get install ${package}" named)
    if(named EQUAL -1)
      fail("with ${name} hidden (${hidden}) configuring does not name ${package}:\n${out}${err}")
    endif()
    if(outcome STREQUAL "stops" AND status EQUAL 0)
      fail("with ${name} hidden (${hidden}) configuring succeeds")
    endif()
    message(STATUS "${name} hidden: ${package} named")
  endforeach()
else()
  fail("unknown MODE ${MODE}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
