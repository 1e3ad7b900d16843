# The Debian package (./build.sh package): CPack's DEB generator over every install() rule of
# the project, its Depends worked out by dpkg-shlibdeps from the libraries the programs link.
include(GNUInstallDirs)

set(VORL_MAINTAINER "VORL panel developers <vorl-panel@example.org>" CACHE STRING "Maintainer of the Debian package")
set(VORL_DEB_RELEASE 1)

# The package's own documents: the licences and the Debian changelog, compressed as Debian
# wants it (gzip -9n: no name, no time stamp, so every build gives the same bytes).
set(VORL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vorl-panel)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
find_program(VORL_GZIP gzip)
if(VORL_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
                     COMMAND ${VORL_GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
  set(VORL_COMPRESSED ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${VORL_DOC_DIR})
  # A manual page for each program: packaging/man/PROGRAM.1.
  file(GLOB VORL_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/*.1)
  foreach(page ${VORL_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(out ${CMAKE_BINARY_DIR}/packaging/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
                       COMMAND ${VORL_GZIP} -9n -c ${page} > ${out}
                       DEPENDS ${page})
    list(APPEND VORL_COMPRESSED ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(vorl-package-docs ALL DEPENDS ${VORL_COMPRESSED})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${VORL_DOC_DIR})

# A lab's recorder: the systemd template unit (vorl-record@SERIAL.service), the udev rule that
# starts it as an example to copy, and the Prometheus alert rules with their promtool tests.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/vorl-record@.service DESTINATION lib/systemd/system)
# The user it runs as, made by the package's postinst through systemd-sysusers.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/vorl-panel.sysusers DESTINATION lib/sysusers.d RENAME vorl-panel.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/99-vorl-record.rules DESTINATION ${VORL_DOC_DIR}/examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/prometheus/vorl.rules.yml ${CMAKE_CURRENT_LIST_DIR}/prometheus/vorl.rules.test.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vorl-panel/prometheus)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorl-panel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for a VORL laser and TEC unit")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The synopsis above comes first; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop control panel for a VORL bench unit, a laser module with a
thermo-electric temperature controller, attached through a USB serial
adapter. One window shows the unit's identification and its readings,
polled once a second, switches the laser and changes its settings and the
temperature set point.

The package also holds vorl, the unit from the command line, which records
its readings as CSV; vorl-trend, which draws such a recording; vorl-sim, a
simulated unit on a pseudo-terminal or a serial port; and vorl-panel-demo,
the panel on a simulated unit.")
include(CPack)
