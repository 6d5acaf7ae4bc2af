# Installation: the programs with their manual pages, the desktop entry, the AppStream data and the
# icons, the bash completion, a systemd template unit for unattended watching, the licence and the
# changelog, each in the place its tools look; then the ICMP right on the installed programs where
# this system refuses ping sockets. `cpack -G DEB` builds a Debian package of the same files whose
# postinst grants the same right.
include(GNUInstallDirs)

set(kestrun_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(kestrun_resources ${CMAKE_SOURCE_DIR}/resources)
set(kestrun_docdir ${CMAKE_INSTALL_DATADIR}/doc/kestrun)

set(kestrun_installed_programs kestrun-cli)
set(kestrun_man_pages kestrun-cli.1)
if(TARGET kestrun)
  list(APPEND kestrun_installed_programs kestrun)
  list(APPEND kestrun_man_pages kestrun.1)
endif()
install(TARGETS ${kestrun_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed, without a name or time stamp in the
# gzip header, so that the same sources give the same package bytes.
find_program(KESTRUN_GZIP gzip REQUIRED)
set(kestrun_compressed)
foreach(source man/kestrun-cli.1 man/kestrun.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${KESTRUN_GZIP} ${kestrun_packaging}/${source} ${compressed}
                     DEPENDS ${kestrun_packaging}/${source}
                     COMMENT "Compressing ${name}" VERBATIM)
  list(APPEND kestrun_compressed ${compressed})
endforeach()
add_custom_target(kestrun_packaging_files ALL DEPENDS ${kestrun_compressed})
foreach(page ${kestrun_man_pages})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${kestrun_packaging}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${kestrun_docdir})

install(FILES ${kestrun_packaging}/bash-completion/kestrun-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(TARGET kestrun)
  install(FILES ${kestrun_resources}/kestrun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${kestrun_resources}/example.kestrun.Kestrun.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${kestrun_resources}/hicolor/${size}x${size}/apps/kestrun.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${kestrun_resources}/kestrun.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The service unit goes where this system's systemd reads units of packages (an absolute
# directory such as /lib/systemd/system, taken from systemd's pkg-config file). Its ExecStart
# names the installed kestrun-cli, so the unit is written at install time, when the prefix of
# this install (cmake --install --prefix, or the package's /usr) is known.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(kestrun_systemd_unitdir systemd systemdsystemunitdir)
endif()
if(NOT kestrun_systemd_unitdir)
  set(kestrun_systemd_unitdir ${CMAKE_INSTALL_LIBDIR}/systemd/system)
endif()
set(KESTRUN_SYSTEMD_UNIT_DIR ${kestrun_systemd_unitdir} CACHE PATH "Where the systemd template unit is installed")
install(CODE "
  set(KESTRUN_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${kestrun_packaging}/systemd/kestrun-cli@.service.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/kestrun-cli@.service\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/kestrun-cli@.service\"
       DESTINATION \"${KESTRUN_SYSTEMD_UNIT_DIR}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# Only a real install (no DESTDIR staging, as cpack uses) changes the installed files' rights.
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "continuous ping with a console transcript, logs and a tray icon")
# CPack writes the summary as the synopsis line; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrun sends ICMP echo requests to a host one after another and shows each
answer as it comes: the round-trip time and TTL of every reply, every request
that timed out, and the statistics when a session ends. It pings a fixed
number of times or until stopped, can go round a list of hosts, and tries a
failed name look-up again after a pause. A tray icon turns green on a reply
and red on a time-out, and every line can be logged with its date and time to
text files renewed by lines or by time.
.
It is meant for people who want to see when and how long their connection
drops: desktop users with the window, and administrators of servers with
kestrun-cli, the same session without a window, which a systemd template unit
(kestrun-cli@HOST) runs around the clock.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The postinst is tools/icmp-postinst.sh itself, run on the installed programs when the package
# is configured, so the package and `cmake --install` follow the same rule.
set(kestrun_postinst ${CMAKE_BINARY_DIR}/debian/postinst)
file(READ ${CMAKE_SOURCE_DIR}/tools/icmp-postinst.sh kestrun_postinst_body)
string(REPLACE "set -e\n" "set -e\n[ \"$1\" = configure ] || exit 0\nset -- ${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kestrun ${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kestrun-cli\n"
       kestrun_postinst_body "${kestrun_postinst_body}")
file(WRITE ${kestrun_postinst} "${kestrun_postinst_body}")
file(CHMOD ${kestrun_postinst} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kestrun_postinst})
include(CPack)
