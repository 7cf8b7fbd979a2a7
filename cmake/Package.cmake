# The installed package for building one's own PLC programs outside this
# tree: `cmake --install` (component "dev", the brevanti-dev Debian package)
# puts, under the prefix,
#
#   bin/brevanti-stc                          the Structured Text compiler
#   include/brevanti/*.h                      the public headers and those the
#                                             generated code includes; none
#                                             knows a program
#   lib/libbrevanti.a                         the runtime for this platform:
#                                             every layer, the native platform
#                                             backend and the load hooks
#   lib/cmake/Brevanti/BrevantiConfig.cmake   find_package(Brevanti) and
#                   BrevantiConfigVersion.cmake  brevanti_add_plc()
#                   BrevantiPlc.cmake, BrevantiProgramInterface.cmake,
#                   brevanti-runtime.exports,
#                   toolchain-mingw-i686.cmake
#   lib/pkgconfig/brevanti.pc                 for pkg-config users
#   share/brevanti/examples/                  the example projects' sources
#                                             (examples/), to copy and build
#
# The same rules install a package for 32-bit Windows from the `windows`
# build: a MinGW project configured against it builds <NAME>.dll.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BREVANTI_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brevanti)
set(BREVANTI_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/brevanti)

# ---- The runtime as one static library ----
# The objects of brevanti_runtime, the native backend and the load hooks of
# the target system, in one archive that a program's shared library links
# whole (brevanti_add_plc). The backend's sources are compiled once more
# here: an archive cannot hold another archive's objects.
get_target_property(_backend_sources brevanti_platform_native SOURCES)
list(TRANSFORM _backend_sources PREPEND ${PROJECT_SOURCE_DIR}/platform/)
add_library(brevanti STATIC
  $<TARGET_OBJECTS:brevanti_core> $<TARGET_OBJECTS:brevanti_persistence> $<TARGET_OBJECTS:brevanti_debugger>
  $<TARGET_OBJECTS:brevanti_python> $<TARGET_OBJECTS:brevanti_cycle> $<TARGET_OBJECTS:brevanti_blocks>
  ${_backend_sources}
  $<IF:$<BOOL:${WIN32}>,${PROJECT_SOURCE_DIR}/runtime/dllmain.cpp,$<TARGET_OBJECTS:brevanti_load_hooks>>)
target_link_libraries(brevanti PRIVATE $<BUILD_INTERFACE:brevanti_platform> $<BUILD_INTERFACE:brevanti_core>)
target_include_directories(brevanti PRIVATE ${PROJECT_SOURCE_DIR}/platform)
if(WIN32)
  target_link_libraries(brevanti INTERFACE winmm)
endif()

# ---- The runtime's export list, without the door ----
# include/brevanti1.exports lists Brevanti1's exports: the runtime's and the
# door's ("# Application Config0" up to the next section). A program built
# with brevanti_add_plc exports the runtime's and its own.
file(STRINGS ${BREVANTI_EXPORTS_FILE} _all_export_lines)
set(_runtime_exports "# The runtime's exports, one per line: KIND NAME (from include/brevanti1.exports)\n")
set(_in_application OFF)
foreach(_line IN LISTS _all_export_lines)
  if(_line MATCHES "^# Application ")
    set(_in_application ON)
  elseif(_line MATCHES "^#")
    set(_in_application OFF)
  elseif(NOT _in_application AND _line MATCHES "^(func|data) ")
    string(APPEND _runtime_exports "${_line}\n")
  endif()
endforeach()
set(BREVANTI_RUNTIME_EXPORTS ${BREVANTI_GENERATED_DIR}/brevanti-runtime.exports)
file(CONFIGURE OUTPUT ${BREVANTI_RUNTIME_EXPORTS} CONTENT "${_runtime_exports}")

# ---- brevanti_add_plc in this tree ----
# The same function as the installed package's, over the targets of this
# build, for the tests.
set(BREVANTI_PLC_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/cmake)
set(BREVANTI_PLC_RUNTIME brevanti)
set(BREVANTI_PLC_VARS_WRITER_DIR ${PROJECT_SOURCE_DIR}/application)
set(BREVANTI_PLC_RUNTIME_EXPORTS ${BREVANTI_RUNTIME_EXPORTS})
set(BREVANTI_PLC_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/iec
  ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/application)
# The standard library's stand-ins, while application/ lacks the real ones
# (application/CMakeLists.txt).
set(_standin_dir ${PROJECT_BINARY_DIR}/application/standin)
set(_standin_headers)
if(EXISTS ${_standin_dir})
  file(GLOB _standins ${_standin_dir}/*.h)
  foreach(_standin IN LISTS _standins)
    get_filename_component(_name ${_standin} NAME)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/application/${_name})
      list(APPEND _standin_headers ${_standin})
    endif()
  endforeach()
endif()
if(_standin_headers)
  list(APPEND BREVANTI_PLC_INCLUDE_DIRS ${_standin_dir})
endif()
set(BREVANTI_STC ${BREVANTI_STC_EXECUTABLE})
set(BREVANTI_STC_DEPENDS ${BREVANTI_STC_TARGET})
include(${PROJECT_SOURCE_DIR}/cmake/BrevantiPlc.cmake)

# ---- Installation (component dev) ----
# The headers: the public ones, and those the generated code and the
# variable table include (cells, TIME, type codes, the standard functions
# and blocks); never the door's config0.h, which is a program's own.
file(GLOB _public_headers ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/iec/*.h
  ${PROJECT_SOURCE_DIR}/application/*.h)
list(FILTER _public_headers EXCLUDE REGEX "/config0[^/]*\\.h$")
list(APPEND _public_headers ${PROJECT_SOURCE_DIR}/core/application.h)
list(APPEND _public_headers ${_standin_headers})
install(FILES ${_public_headers} DESTINATION ${BREVANTI_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS brevanti EXPORT BrevantiTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The compiler, once the whole tree has been read (compiler/ may come later).
function(_brevanti_install_compiler)
  if(TARGET brevanti-stc)
    install(TARGETS brevanti-stc EXPORT BrevantiTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
  endif()
  install(EXPORT BrevantiTargets NAMESPACE Brevanti:: DESTINATION ${BREVANTI_INSTALL_CMAKEDIR} COMPONENT dev)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _brevanti_install_compiler)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrevantiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BrevantiConfig.cmake INSTALL_DESTINATION ${BREVANTI_INSTALL_CMAKEDIR}
  PATH_VARS BREVANTI_INSTALL_INCLUDEDIR BREVANTI_INSTALL_CMAKEDIR)
# A program built against one version builds against any later 0.x of the
# same minor version: the generated code and the runtime change together.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrevantiConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/BrevantiConfig.cmake ${PROJECT_BINARY_DIR}/BrevantiConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/BrevantiPlc.cmake ${PROJECT_SOURCE_DIR}/cmake/BrevantiProgramInterface.cmake
  ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
  ${BREVANTI_RUNTIME_EXPORTS}
  DESTINATION ${BREVANTI_INSTALL_CMAKEDIR} COMPONENT dev)
# pkg-config: the headers and the runtime archive; the program's generated
# code, the export list and the variable list are brevanti_add_plc's work.
file(RELATIVE_PATH BREVANTI_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" BREVANTI_PC_TO_PREFIX "${BREVANTI_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/brevanti.pc.in ${PROJECT_BINARY_DIR}/brevanti.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/brevanti.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# The examples' sources, each a project of its own to copy out and build
# against this package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brevanti/examples COMPONENT dev
  PATTERN build EXCLUDE)

# ---- Debian packages: brevanti (the runtime and its host) and brevanti-dev ----
# host/service/ includes CPack; these settings split its install rules into
# the two packages.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified dev)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME brevanti)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME brevanti-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "brevanti (= ${PROJECT_VERSION}), cmake (>= 3.25), g++ (>= 4:12)")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "pkg-config")
# (CPack takes the Description's first line from the project's summary for
# every component: brevanti-dev's own summary would need a CPack of its own.)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Build your own Brevanti1 PLC programs: the Structured Text compiler brevanti-stc, the runtime as a static library, its headers, and the CMake package (find_package(Brevanti), brevanti_add_plc) with pkg-config's brevanti.pc")
