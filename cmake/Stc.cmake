# brevanti_compile_st(TARGET STEM name SOURCES a.st ... [OUTPUT_DIR dir])
# compiles Structured Text at build time with brevanti-stc into a static
# library TARGET: the generated NAME.cpp and NAME_table.cpp (the debug
# variable table), with NAME.h and NAME_variables.h on its public include
# path. The generated files are in OUTPUT_DIR (default: the current binary
# directory's generated/NAME). TARGET's property BREVANTI_GENERATED_DIR
# names it.
function(brevanti_compile_st target)
  cmake_parse_arguments(ST "" "STEM;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT ST_OUTPUT_DIR)
    set(ST_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/${ST_STEM})
  endif()
  set(_sources)
  foreach(_source IN LISTS ST_SOURCES)
    get_filename_component(_absolute ${_source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _sources ${_absolute})
  endforeach()
  set(_outputs ${ST_OUTPUT_DIR}/${ST_STEM}.h ${ST_OUTPUT_DIR}/${ST_STEM}.cpp ${ST_OUTPUT_DIR}/${ST_STEM}_variables.h
    ${ST_OUTPUT_DIR}/${ST_STEM}_table.cpp)
  add_custom_command(OUTPUT ${_outputs}
    COMMAND ${BREVANTI_STC_EXECUTABLE} -o ${ST_OUTPUT_DIR} --name ${ST_STEM} ${_sources}
    DEPENDS ${_sources} ${BREVANTI_STC_TARGET}
    COMMENT "Compiling the Structured Text of ${ST_STEM}"
    VERBATIM)
  add_library(${target} STATIC ${ST_OUTPUT_DIR}/${ST_STEM}.cpp ${ST_OUTPUT_DIR}/${ST_STEM}_table.cpp)
  target_include_directories(${target} PUBLIC ${ST_OUTPUT_DIR})
  target_link_libraries(${target} PUBLIC brevanti_application)
  set_target_properties(${target} PROPERTIES BREVANTI_GENERATED_DIR ${ST_OUTPUT_DIR})
endfunction()
