# brevanti_build_libmodbus(DIR): libmodbus from its source tree DIR (Debian's
# source package) as the static library modbus::modbus, for a MinGW build.
# Its four sources need only the two headers its configure script writes:
# config.h from the tree's Windows template and modbus-version.h, both
# given the version that configure.ac declares.
function(brevanti_build_libmodbus dir)
  if(TARGET modbus::modbus)
    return()
  endif()
  file(READ ${dir}/configure.ac _configure)
  foreach(_part major minor micro)
    string(REGEX MATCH "libmodbus_version_${_part}\\], \\[([0-9]+)" _ "${_configure}")
    string(TOUPPER ${_part} _upper)
    set(LIBMODBUS_VERSION_${_upper} ${CMAKE_MATCH_1})
  endforeach()
  set(LIBMODBUS_VERSION ${LIBMODBUS_VERSION_MAJOR}.${LIBMODBUS_VERSION_MINOR}.${LIBMODBUS_VERSION_MICRO})
  set(_generated ${CMAKE_BINARY_DIR}/libmodbus)
  configure_file(${dir}/src/win32/config.h.win32 ${_generated}/config.h @ONLY)
  configure_file(${dir}/src/modbus-version.h.in ${_generated}/modbus-version.h @ONLY)
  # Its users get its headers with modbus-tcp.h's <winsock2.h> (there for
  # the error numbers) replaced by <errno.h>, which has the same numbers in
  # MinGW: <winsock2.h> brings <windows.h>, whose BOOL, INT and DWORD clash
  # with the IEC types of the files that use libmodbus.
  set(_public ${_generated}/include)
  foreach(_header modbus.h modbus-rtu.h modbus-tcp.h)
    file(READ ${dir}/src/${_header} _text)
    string(REPLACE "#include <winsock2.h>" "#include <errno.h>" _text "${_text}")
    file(CONFIGURE OUTPUT ${_public}/${_header} CONTENT "${_text}" @ONLY)
  endforeach()
  file(COPY ${_generated}/modbus-version.h DESTINATION ${_public})
  add_library(brevanti_libmodbus STATIC
    ${dir}/src/modbus.c ${dir}/src/modbus-data.c ${dir}/src/modbus-tcp.c ${dir}/src/modbus-rtu.c)
  target_include_directories(brevanti_libmodbus PRIVATE ${dir}/src ${_generated})
  target_include_directories(brevanti_libmodbus SYSTEM INTERFACE ${_public})
  target_compile_definitions(brevanti_libmodbus PRIVATE HAVE_CONFIG_H)
  # Its own warnings are not ours to mend.
  target_compile_options(brevanti_libmodbus PRIVATE -w)
  target_link_libraries(brevanti_libmodbus PUBLIC ws2_32)
  add_library(modbus::modbus ALIAS brevanti_libmodbus)
endfunction()
