# Replaces the table between the map markers of DOC with the output of
# `HOST --modbus-map=markdown --vars VARS`; the file is rewritten only when
# the table changed.
execute_process(COMMAND ${HOST} --modbus-map=markdown --vars ${VARS}
  OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "brevanti-host --modbus-map failed: ${result}")
endif()
set(begin "<!-- register map: written by the build, do not edit -->")
set(end "<!-- end of the register map -->")
file(READ ${DOC} text)
string(FIND "${text}" "${begin}" first)
string(FIND "${text}" "${end}" last)
if(first LESS 0 OR last LESS first)
  message(FATAL_ERROR "${DOC} lacks the register map markers")
endif()
string(LENGTH "${begin}" begin_length)
math(EXPR head_length "${first} + ${begin_length}")
string(SUBSTRING "${text}" 0 ${head_length} head)
string(SUBSTRING "${text}" ${last} -1 tail)
set(updated "${head}\n${table}${tail}")
if(NOT updated STREQUAL text)
  file(WRITE ${DOC} "${updated}")
endif()
