# Fails when a source or header of the project includes a file by a path that
# climbs out of its folder ("../"). Usage: cmake -DROOT=<source dir> -P <this>
file(GLOB_RECURSE _sources LIST_DIRECTORIES false
  ${ROOT}/*.h ${ROOT}/*.c ${ROOT}/*.cpp)
set(_offenders "")
foreach(_source IN LISTS _sources)
  if(_source MATCHES "^${ROOT}/(build|\\.git)/")
    continue()
  endif()
  file(STRINGS ${_source} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\./")
  if(_lines)
    list(APPEND _offenders "${_source}: ${_lines}")
  endif()
endforeach()
if(_offenders)
  list(JOIN _offenders "\n" _text)
  message(FATAL_ERROR "relative includes:\n${_text}")
endif()
message(STATUS "no relative includes in ${ROOT}")
