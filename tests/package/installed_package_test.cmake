# The installed package, used as a user outside this tree uses it:
#  1. cmake --install BUILD_DIR --component dev into a fresh prefix;
#  2. no installed text file names the source tree or this build;
#  3. pkg-config finds brevanti.pc there and it points into the prefix;
#  4. a copy of PROJECT_DIR, outside the source tree, is configured against
#     that prefix alone (no package registry, no other prefix) and built;
#  5. the library exports the runtime's calls and the program's own names,
#     and not the door's; HOST runs it for a moment with the variable list
#     built beside it.
foreach(_required BUILD_DIR SOURCE_DIR WORK_DIR PROJECT_DIR HOST GENERATOR)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "-D${_required}=... missing")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "failed (${_status}): ${ARGN}\n${_out}\n${_err}")
  endif()
  set(run_output "${_out}${_err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(_prefix ${WORK_DIR}/prefix)
set(_project ${WORK_DIR}/project)
set(_build ${WORK_DIR}/build)

# 1.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component dev --prefix ${_prefix})
foreach(_file include/brevanti/brevanti1.h include/brevanti/plc_program.h lib/libbrevanti.a
        lib/cmake/Brevanti/BrevantiConfig.cmake lib/cmake/Brevanti/BrevantiConfigVersion.cmake
        lib/pkgconfig/brevanti.pc)
  if(NOT EXISTS ${_prefix}/${_file})
    message(FATAL_ERROR "the package lacks ${_file}")
  endif()
endforeach()
if(EXISTS ${_prefix}/include/brevanti/config0.h)
  message(FATAL_ERROR "the package installs the door's config0.h: its headers must know no program")
endif()
file(READ ${_prefix}/include/brevanti/brevanti1.h _header)
if(_header MATCHES "#include \"config0")
  message(FATAL_ERROR "the installed brevanti1.h still names config0")
endif()

# 2.
file(GLOB_RECURSE _texts ${_prefix}/*.cmake ${_prefix}/*.h ${_prefix}/*.pc ${_prefix}/*.exports)
foreach(_text IN LISTS _texts)
  file(READ ${_text} _content)
  foreach(_tree ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${_content}" "${_tree}" _at)
    if(NOT _at EQUAL -1)
      message(FATAL_ERROR "${_text} names ${_tree}: the package must stand alone")
    endif()
  endforeach()
endforeach()

# 3.
find_program(_pkg_config pkg-config)
if(_pkg_config)
  set(ENV{PKG_CONFIG_PATH} ${_prefix}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${_prefix}/lib/pkgconfig)
  run(${_pkg_config} --cflags --libs brevanti)
  string(FIND "${run_output}" "${_prefix}/lib/pkgconfig/../../include/brevanti" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "pkg-config brevanti does not point into the prefix: ${run_output}")
  endif()
endif()

# 4. The project, out of the source tree; the package's own compiler.
file(COPY ${PROJECT_DIR}/ DESTINATION ${_project})
if(NOT EXISTS ${_prefix}/bin/brevanti-stc)
  message(FATAL_ERROR "the package lacks bin/brevanti-stc")
endif()
run(${CMAKE_COMMAND} -S ${_project} -B ${_build} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${_prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  -DCMAKE_BUILD_TYPE=Release)
file(STRINGS ${_build}/CMakeCache.txt _found REGEX "^Brevanti_DIR:")
if(NOT _found STREQUAL "Brevanti_DIR:PATH=${_prefix}/lib/cmake/Brevanti")
  message(FATAL_ERROR "the project found another Brevanti: ${_found}")
endif()
run(${CMAKE_COMMAND} --build ${_build} -j 2)

# 5.
foreach(_file libplant.so plant.vars)
  if(NOT EXISTS ${_build}/${_file})
    message(FATAL_ERROR "the build made no ${_file}")
  endif()
endforeach()
find_program(_nm nm REQUIRED)
run(${_nm} -D --defined-only ${_build}/libplant.so)
set(_exports "${run_output}")
foreach(_name startPLC stopPLC GetDebugData __for_each_variable_do LOGGER_body__ config_init__ config_run__
        CELL1_init__ CELL1_run__ COUNTER_init__ COUNTER_body__ CELL1__COUNTING FAST common_ticktime__)
  if(NOT _exports MATCHES " ${_name}\n")
    message(FATAL_ERROR "libplant.so does not export ${_name}:\n${_exports}")
  endif()
endforeach()
foreach(_name BREVANTI1_body__ RES0__INSTANCE0 GenerateCRC32Sum_internal)
  if(_exports MATCHES " ${_name}\n")
    message(FATAL_ERROR "libplant.so exports ${_name}")
  endif()
endforeach()
file(READ ${_build}/plant.vars _vars)
if(NOT _vars MATCHES "\n[0-9]+ TOTAL 0 CELL1__COUNTING\\+[0-9]+\n" OR NOT _vars MATCHES "\n[0-9]+ LAMP 55 CELL1__COUNTING\\+[0-9]+ %QX1.0\n")
  message(FATAL_ERROR "plant.vars does not place TOTAL, and the located LAMP at %QX1.0, in CELL1__COUNTING:\n${_vars}")
endif()
run(${HOST} --library ${_build}/libplant.so --workdir ${WORK_DIR}/run --duration 300ms --no-python
  --watch TOTAL)
if(NOT run_output MATCHES "TOTAL [0-9]+ -> [0-9]+" OR NOT run_output MATCHES "stopped \\(--duration reached\\)")
  message(FATAL_ERROR "brevanti-host did not run the program:\n${run_output}")
endif()
message(STATUS "the installed package builds and runs a program:\n${run_output}")
