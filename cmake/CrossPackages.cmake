# The host's libraries for a cross build (MinGW for 32-bit Windows). Debian
# ships none of them for MinGW, so they are made here, each as the package
# find_package() finds on Linux, with the same target names:
#
#   CLI11, nlohmann_json, tomlplusplus   Debian's headers of the build machine
#                                        (header-only; toml++ in its
#                                        header-only mode)
#   httplib (httplib::httplib)           the single header of Debian's source
#                                        package cpp-httplib
#   libmodbus (modbus::modbus)           compiled here from Debian's source
#                                        package libmodbus
#   libmosquitto (mosquitto::mosquitto)  compiled here from Debian's source
#                                        package mosquitto (without TLS)
#   nanopb (nanopb::protobuf-nanopb-     the runtime's three C files, from
#   static)                              Debian's source package nanopb
#
# The build machine's /usr/include cannot be put on the target's include
# path (its C library headers would hide MinGW's): each library's own folder
# is reached through a link in a folder of its own. scripts/install-deps.sh
# fetches the source packages (apt-get source) into
# build/host-sources/, or BREVANTI_HOST_SOURCES names where they are.
set(BREVANTI_HOST_SOURCES ${PROJECT_SOURCE_DIR}/build/host-sources CACHE PATH
  "Where Debian's source packages of cpp-httplib, libmodbus, mosquitto and nanopb are unpacked (cross builds)")
set(_packages ${CMAKE_BINARY_DIR}/cross-packages)

# A config package NAME whose file holds BODY, found by find_package(NAME).
function(_brevanti_cross_package name version body)
  set(_dir ${_packages}/${name})
  file(CONFIGURE OUTPUT ${_dir}/${name}Config.cmake CONTENT "${body}" @ONLY)
  file(CONFIGURE OUTPUT ${_dir}/${name}ConfigVersion.cmake CONTENT
    "set(PACKAGE_VERSION ${version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT FALSE)\n")
  set(${name}_DIR ${_dir} CACHE PATH "Made for the cross build (cmake/CrossPackages.cmake)" FORCE)
endfunction()

# Header-only libraries from the build machine: include/<folder> linked in.
function(_brevanti_cross_headers name target folder version defines)
  if(NOT EXISTS /usr/include/${folder})
    return()
  endif()
  set(_include ${_packages}/${name}/include)
  file(MAKE_DIRECTORY ${_include})
  file(CREATE_LINK /usr/include/${folder} ${_include}/${folder} SYMBOLIC)
  _brevanti_cross_package(${name} ${version} "if(NOT TARGET ${target})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES \"${_include}\"
    INTERFACE_INCLUDE_DIRECTORIES \"${_include}\" INTERFACE_COMPILE_DEFINITIONS \"${defines}\")
endif()
")
endfunction()

_brevanti_cross_headers(CLI11 CLI11::CLI11 CLI 2.3 "")
_brevanti_cross_headers(nlohmann_json nlohmann_json::nlohmann_json nlohmann 3.11 "")
_brevanti_cross_headers(tomlplusplus tomlplusplus::tomlplusplus toml++ 3.3 "TOML_HEADER_ONLY=1")

# cpp-httplib: its header, with the Windows socket and certificate libraries.
file(GLOB _httplib_dirs LIST_DIRECTORIES true ${BREVANTI_HOST_SOURCES}/cpp-httplib-*)
foreach(_dir IN LISTS _httplib_dirs)
  if(EXISTS ${_dir}/httplib.h)
    _brevanti_cross_package(httplib 0.11 "if(NOT TARGET httplib::httplib)
  add_library(httplib::httplib INTERFACE IMPORTED)
  set_target_properties(httplib::httplib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_dir}\"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES \"${_dir}\" INTERFACE_LINK_LIBRARIES \"ws2_32;crypt32\")
endif()
")
    break()
  endif()
endforeach()

# libmodbus: its four sources compiled as a static library, with the two
# headers that its configure script would write.
file(GLOB _modbus_dirs LIST_DIRECTORIES true ${BREVANTI_HOST_SOURCES}/libmodbus-*)
foreach(_dir IN LISTS _modbus_dirs)
  if(EXISTS ${_dir}/src/modbus.c)
    _brevanti_cross_package(libmodbus 3.1 "include(${PROJECT_SOURCE_DIR}/cmake/LibmodbusMinGW.cmake)
brevanti_build_libmodbus(\"${_dir}\")
")
    break()
  endif()
endforeach()

# libmosquitto and nanopb's runtime, for the MQTT client (cmake/MosquittoMinGW.cmake).
file(GLOB _mosquitto_dirs LIST_DIRECTORIES true ${BREVANTI_HOST_SOURCES}/mosquitto-*)
foreach(_dir IN LISTS _mosquitto_dirs)
  if(EXISTS ${_dir}/lib/mosquitto.c)
    _brevanti_cross_package(libmosquitto 2.0 "include(${PROJECT_SOURCE_DIR}/cmake/MosquittoMinGW.cmake)
brevanti_build_libmosquitto(\"${_dir}\")
")
    break()
  endif()
endforeach()
file(GLOB _nanopb_dirs LIST_DIRECTORIES true ${BREVANTI_HOST_SOURCES}/nanopb-*)
foreach(_dir IN LISTS _nanopb_dirs)
  if(EXISTS ${_dir}/pb_encode.c)
    _brevanti_cross_package(nanopb 0.4 "include(${PROJECT_SOURCE_DIR}/cmake/MosquittoMinGW.cmake)
brevanti_build_nanopb(\"${_dir}\")
")
    break()
  endif()
endforeach()
