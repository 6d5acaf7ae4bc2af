# Installation: the programs, the desktop entry and the icon in the standard places, and the ICMP
# right on the installed programs where this system refuses ping sockets. `cpack -G DEB` builds a
# Debian package whose postinst grants the same right.
include(GNUInstallDirs)

set(kestrun_installed_programs kestrun-cli)
if(TARGET kestrun)
  list(APPEND kestrun_installed_programs kestrun)
endif()
install(TARGETS ${kestrun_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/kestrun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/kestrun.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)

# Only a real install (no DESTDIR staging, as cpack uses) changes the installed files' rights.
set(kestrun_full_bindir ${CMAKE_INSTALL_FULL_BINDIR})
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(programs)
    foreach(p ${kestrun_installed_programs})
      list(APPEND programs \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${p}\")
    endforeach()
    execute_process(COMMAND sh \"${CMAKE_SOURCE_DIR}/tools/icmp-postinst.sh\" \${programs})
  endif()
")

set(CPACK_PACKAGE_NAME kestrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrun developers <kestrun@kestrun.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Continuous ping with a console transcript, rotating logs and a tray status icon")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6 (>= 6.4), libcap2-bin")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(kestrun_postinst ${CMAKE_BINARY_DIR}/debian/postinst)
file(READ ${CMAKE_SOURCE_DIR}/tools/icmp-postinst.sh kestrun_postinst_body)
string(REPLACE "set -e\n" "set -e\n[ \"$1\" = configure ] || exit 0\nset -- ${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kestrun ${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kestrun-cli\n"
       kestrun_postinst_body "${kestrun_postinst_body}")
file(WRITE ${kestrun_postinst} "${kestrun_postinst_body}")
file(CHMOD ${kestrun_postinst} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kestrun_postinst})
include(CPack)
