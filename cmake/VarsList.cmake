# brevanti_add_vars_file(TARGET OUTPUT SOURCE [INCLUDES dir...] [AFTER target...])
# writes a variable list (.vars) at build time with a generator program
# compiled from SOURCE (an application's X-macro table expanded with
# BREVANTI_VARS_GENERATOR), and makes TARGET build it. AFTER names targets
# that must be built first (those that generate the table's headers).
#
# A cross build compiles the generator with the build machine's compiler:
# no target program runs at build time, so no emulator is needed. Its
# offsets are the target's as long as the instance is laid out alike on both
# machines, which holds for cells of fixed-width fields aligned to their
# size (no pointers, no long double); the host checks every row's offset
# against the library's table at start in any case.
if(CMAKE_CROSSCOMPILING)
  find_program(BREVANTI_BUILD_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH
    DOC "The build machine's C++ compiler, for the variable-list generators")
  if(NOT BREVANTI_BUILD_CXX)
    message(FATAL_ERROR "A cross build needs the build machine's C++ compiler (BREVANTI_BUILD_CXX)")
  endif()
endif()

function(brevanti_add_vars_file target)
  cmake_parse_arguments(V "" "OUTPUT;SOURCE" "INCLUDES;AFTER" ${ARGN})
  get_filename_component(_generator ${V_SOURCE} NAME_WE)
  set(_generator ${target}_${_generator})
  if(CMAKE_CROSSCOMPILING)
    set(_exe ${CMAKE_CURRENT_BINARY_DIR}/${_generator}_build)
    set(_flags)
    foreach(_dir IN LISTS V_INCLUDES)
      list(APPEND _flags -I${_dir})
    endforeach()
    add_custom_command(OUTPUT ${_exe}
      COMMAND ${BREVANTI_BUILD_CXX} -std=c++20 -O0 ${_flags} ${V_SOURCE} -o ${_exe}
      DEPENDS ${V_SOURCE} IMPLICIT_DEPENDS CXX ${V_SOURCE}
      COMMENT "Compiling ${_generator} for the build machine")
    add_custom_command(OUTPUT ${V_OUTPUT} COMMAND ${_exe} ${V_OUTPUT} DEPENDS ${_exe}
      COMMENT "Writing the variable list ${V_OUTPUT}")
    add_custom_target(${target}_generator DEPENDS ${_exe})
    if(V_AFTER)
      add_dependencies(${target}_generator ${V_AFTER})
    endif()
  else()
    add_executable(${_generator} ${V_SOURCE})
    target_include_directories(${_generator} PRIVATE ${V_INCLUDES})
    if(V_AFTER)
      add_dependencies(${_generator} ${V_AFTER})
    endif()
    add_custom_command(OUTPUT ${V_OUTPUT} COMMAND ${_generator} ${V_OUTPUT} DEPENDS ${_generator}
      COMMENT "Writing the variable list ${V_OUTPUT}")
  endif()
  add_custom_target(${target} ALL DEPENDS ${V_OUTPUT})
  if(CMAKE_CROSSCOMPILING)
    add_dependencies(${target} ${target}_generator)
  endif()
endfunction()
