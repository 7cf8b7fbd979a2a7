# Runs at install time (cmake --install, cpack): writes the systemd unit for
# the prefix being installed to, which may differ from the configured one
# (`cmake --install --prefix P`; the package's /usr), and installs it and the
# configuration file. The configuration file goes to /etc for the prefix
# /usr, as GNUInstallDirs decides, else to PREFIX/etc. An existing
# configuration file is left as it is: it holds the site's settings.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(_prefix STREQUAL "/usr")
  set(_sysconfdir "/etc")
else()
  set(_sysconfdir "${_prefix}/${BREVANTI_INSTALL_SYSCONFDIR}")
endif()
set(BINDIR "${_prefix}/${BREVANTI_INSTALL_BINDIR}")
set(CONFIG_FILE "${_sysconfdir}/brevanti/brevanti-host.conf")
# Written straight to its place: two installs at once (to two roots) share
# no file of the build tree.
set(_unit "${_prefix}/${BREVANTI_INSTALL_UNITDIR}/brevanti-host.service")
message(STATUS "Installing: $ENV{DESTDIR}${_unit}")
configure_file("${BREVANTI_SERVICE_SOURCE_DIR}/brevanti-host.service.in" "$ENV{DESTDIR}${_unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_unit}")
if(EXISTS "$ENV{DESTDIR}${CONFIG_FILE}")
  message(STATUS "Keeping: $ENV{DESTDIR}${CONFIG_FILE}")
else()
  file(INSTALL "${BREVANTI_SERVICE_SOURCE_DIR}/brevanti-host.conf" DESTINATION "${_sysconfdir}/brevanti")
endif()
