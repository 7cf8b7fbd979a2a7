# brevanti_add_plc(NAME SOURCES a.st b.st ... [OUTPUT_NAME name])
#
# Builds a PLC program as a runtime library that brevanti-host loads:
#
#   1. brevanti-stc -o DIR --name c a.st b.st ... compiles the sources. For
#      the configuration C of the program (c: C in lower case, read from
#      the sources here) it writes DIR/c.cpp (the program), DIR/c.h (the
#      instance layout: types, globals and entry points, in extern "C"),
#      DIR/c_variables.h (the X-macro C_VARIABLES(ROW) of the debuggable
#      variables, ROW(name, cell, type code), and C_LOCATED(LOC) of the
#      located ones' IEC addresses) and DIR/c_table.cpp (the debug table).
#   2. The program's interface is read from c.h (BrevantiProgramInterface.cmake):
#      every `extern TYPE NAME;` and every function declared at the start
#      of a line is an export of the program.
#   3. lib<name>.so (<name>.dll for Windows) links the program, its
#      variable table and the whole runtime (Brevanti::brevanti), and exports
#      exactly the runtime's exports and the program's: the same calls and
#      globals as libBrevanti1.so, the program's own named after its
#      configuration, resources, instances and types.
#   4. <name>.vars beside the library, the variable list brevanti-host
#      reads, written by a generator compiled from the same X-macro (with
#      the build machine's compiler in a cross build, so that nothing built
#      for the target runs at build time).
#
# The library and the list go to CMAKE_LIBRARY_OUTPUT_DIRECTORY (for
# Windows CMAKE_RUNTIME_OUTPUT_DIRECTORY) when set, else to the current
# binary directory; the target's BREVANTI_VARS_FILE property names the list.
#
# Set by BrevantiConfig.cmake (or this project's cmake/Package.cmake):
# BREVANTI_STC (and BREVANTI_STC_DEPENDS, a target that makes it), BREVANTI_PLC_RUNTIME, BREVANTI_PLC_SUPPORT_DIR,
# BREVANTI_PLC_VARS_WRITER_DIR, BREVANTI_PLC_RUNTIME_EXPORTS,
# BREVANTI_PLC_INCLUDE_DIRS.
include_guard(GLOBAL)
find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING AND NOT BREVANTI_BUILD_CXX)
  find_program(BREVANTI_BUILD_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH
    DOC "The build machine's C++ compiler, for the variable-list generators")
endif()

# The name of the configuration the ST sources declare, in `var`.
function(_brevanti_plc_configuration var)
  set(_found "")
  foreach(_source IN LISTS ARGN)
    file(READ ${_source} _text)
    # Comments may mention the word: (* ... *) and // ... are dropped first.
    string(REGEX REPLACE "\\(\\*([^*]|\\*+[^*)])*\\*+\\)" " " _text "${_text}")
    string(REGEX REPLACE "//[^\n]*" " " _text "${_text}")
    string(TOUPPER "${_text}" _upper)
    string(REGEX MATCH "(^|[^A-Z0-9_])CONFIGURATION[ \t\r\n]+([A-Z_][A-Z0-9_]*)" _match "${_upper}")
    if(_match)
      if(_found)
        message(FATAL_ERROR "brevanti_add_plc: the sources declare more than one CONFIGURATION")
      endif()
      set(_found ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "brevanti_add_plc: no CONFIGURATION in the sources (${ARGN})")
  endif()
  set(${var} ${_found} PARENT_SCOPE)
endfunction()

function(brevanti_add_plc name)
  cmake_parse_arguments(PLC "" "OUTPUT_NAME" "SOURCES" ${ARGN})
  if(PLC_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brevanti_add_plc(${name}): unknown arguments ${PLC_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT PLC_SOURCES)
    message(FATAL_ERROR "brevanti_add_plc(${name}): no SOURCES")
  endif()
  if(NOT BREVANTI_STC)
    message(FATAL_ERROR "brevanti_add_plc(${name}): brevanti-stc not found; give -DBREVANTI_STC=/path/brevanti-stc")
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT BREVANTI_BUILD_CXX)
    message(FATAL_ERROR "brevanti_add_plc(${name}): a cross build needs the build machine's C++ compiler (BREVANTI_BUILD_CXX)")
  endif()
  set(_output_name ${name})
  if(PLC_OUTPUT_NAME)
    set(_output_name ${PLC_OUTPUT_NAME})
  endif()

  set(_sources)
  foreach(_source IN LISTS PLC_SOURCES)
    get_filename_component(_absolute ${_source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _sources ${_absolute})
  endforeach()
  # A new or renamed configuration changes the generated file names.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_sources})
  _brevanti_plc_configuration(_configuration ${_sources})
  string(TOLOWER ${_configuration} _stem)
  set(_list ${_configuration}_VARIABLES)

  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.plc)
  set(_program_cpp ${_dir}/${_stem}.cpp)
  set(_program_h ${_dir}/${_stem}.h)
  set(_variables_h ${_dir}/${_stem}_variables.h)
  set(_table_cpp ${_dir}/${_stem}_table.cpp)
  set(_stc_depends ${_sources} ${BREVANTI_STC_DEPENDS})
  if(TARGET ${BREVANTI_STC})
    list(APPEND _stc_depends ${BREVANTI_STC})
  elseif(EXISTS ${BREVANTI_STC})
    list(APPEND _stc_depends ${BREVANTI_STC})
  endif()
  add_custom_command(OUTPUT ${_program_cpp} ${_program_h} ${_variables_h} ${_table_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${BREVANTI_STC} -o ${_dir} --name ${_stem} ${_sources}
    DEPENDS ${_stc_depends}
    COMMENT "Compiling the Structured Text of ${name}"
    VERBATIM)

  set(_map ${_dir}/${name}.map)
  set(_def ${_dir}/${name}.def)
  set(_generator_cpp ${_dir}/${name}_vars_generator.cpp)
  add_custom_command(OUTPUT ${_map} ${_def} ${_generator_cpp}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${_program_h} -DVARIABLES_HEADER=${_variables_h} -DLIST=${_list}
      -DRUNTIME_EXPORTS=${BREVANTI_PLC_RUNTIME_EXPORTS} -DMAP=${_map} -DDEF=${_def}
      -DGENERATOR=${_generator_cpp} -P ${BREVANTI_PLC_SUPPORT_DIR}/BrevantiProgramInterface.cmake
    DEPENDS ${_program_h} ${_variables_h} ${BREVANTI_PLC_RUNTIME_EXPORTS}
      ${BREVANTI_PLC_SUPPORT_DIR}/BrevantiProgramInterface.cmake
    COMMENT "Reading the interface of ${name}"
    VERBATIM)

  set(_output_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(WIN32 AND CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(_output_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  elseif(NOT WIN32 AND CMAKE_LIBRARY_OUTPUT_DIRECTORY)
    set(_output_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  endif()

  add_library(${name} SHARED ${_program_cpp} ${_table_cpp})
  target_include_directories(${name} PRIVATE ${_dir} ${BREVANTI_PLC_INCLUDE_DIRS})
  target_compile_features(${name} PRIVATE cxx_std_20)
  # As the runtime's own code: no exceptions and no RTTI on the PLC thread.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${BREVANTI_PLC_RUNTIME}>" Threads::Threads)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${_output_name}
    LIBRARY_OUTPUT_DIRECTORY ${_output_dir} RUNTIME_OUTPUT_DIRECTORY ${_output_dir})
  if(WIN32)
    # <name>.dll, exports by their plain C names from the .def.
    set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_sources(${name} PRIVATE ${_def})
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${_map} -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${_map})
    set_source_files_properties(${_program_cpp} PROPERTIES OBJECT_DEPENDS ${_map})
  endif()

  # The variable list beside the library.
  set(_vars ${_output_dir}/${_output_name}.vars)
  set(_generator_includes ${_dir} ${BREVANTI_PLC_INCLUDE_DIRS} ${BREVANTI_PLC_VARS_WRITER_DIR})
  if(CMAKE_CROSSCOMPILING)
    set(_exe ${_dir}/${name}_vars_generator_build)
    set(_flags)
    foreach(_include IN LISTS _generator_includes)
      list(APPEND _flags -I${_include})
    endforeach()
    add_custom_command(OUTPUT ${_exe}
      COMMAND ${BREVANTI_BUILD_CXX} -std=c++20 -O0 ${_flags} ${_generator_cpp} -o ${_exe}
      DEPENDS ${_generator_cpp} ${_program_h} ${_variables_h}
      COMMENT "Compiling the variable-list generator of ${name} for the build machine"
      VERBATIM)
    add_custom_command(OUTPUT ${_vars} COMMAND ${_exe} ${_vars} DEPENDS ${_exe}
      COMMENT "Writing the variable list ${_vars}" VERBATIM)
  else()
    add_executable(${name}_vars_generator ${_generator_cpp})
    target_include_directories(${name}_vars_generator PRIVATE ${_generator_includes})
    target_compile_features(${name}_vars_generator PRIVATE cxx_std_20)
    add_custom_command(OUTPUT ${_vars} COMMAND ${name}_vars_generator ${_vars} DEPENDS ${name}_vars_generator
      COMMENT "Writing the variable list ${_vars}" VERBATIM)
  endif()
  add_custom_target(${name}_vars ALL DEPENDS ${_vars})
  add_dependencies(${name} ${name}_vars)
  set_target_properties(${name} PROPERTIES BREVANTI_VARS_FILE ${_vars})
endfunction()
