# `make install` (PREFIX, DESTDIR) and `make package` (a Debian package through
# CPack): the program, its desktop entry, its icon in the hicolor theme and its
# AppStream metadata. Only the program itself is installed, never the test
# build or threadkeep-invoke.

include(GNUInstallDirs)

set(_tk_packaging ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/threadkeep.desktop.in ${_tk_packaging}/${THREADKEEP_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/threadkeep.metainfo.xml.in
               ${_tk_packaging}/${THREADKEEP_APP_ID}.metainfo.xml @ONLY)

install(TARGETS threadkeep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_tk_packaging}/${THREADKEEP_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_tk_packaging}/${THREADKEEP_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/public/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME ${THREADKEEP_APP_ID}.png)
install(FILES ${CMAKE_SOURCE_DIR}/public/logo@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${THREADKEEP_APP_ID}.png)

# The command line's shell completions and man page (compressed, as Debian wants it).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/threadkeep.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME threadkeep)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/threadkeep.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _threadkeep)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/threadkeep.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
add_custom_command(OUTPUT ${_tk_packaging}/threadkeep.1.gz
                   COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/threadkeep.1 > ${_tk_packaging}/threadkeep.1.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/threadkeep.1 VERBATIM)
add_custom_target(threadkeep_man_page ALL DEPENDS ${_tk_packaging}/threadkeep.1.gz)
install(FILES ${_tk_packaging}/threadkeep.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME threadkeep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Threadkeep — local-first archive for AI coding-agent conversations")
set(CPACK_PACKAGE_CONTACT "The Threadkeep developers <hello@threadkeep.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries the program without its debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://threadkeep.org)
# The shared libraries the program links come from dpkg-shlibdeps; TLS for
# the update check is a GIO module, which no linker sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session")
include(CPack)

if(THREADKEEP_TESTS)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  add_test(NAME install_layout
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-install.sh ${CMAKE_BINARY_DIR} ${THREADKEEP_APP_ID}
                   "${DESKTOP_FILE_VALIDATE}" "${APPSTREAMCLI}")
endif()
