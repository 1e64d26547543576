# The Debian package: the executable as /usr/bin/quorvane, the desktop entry and AppStream
# metainfo named after the application id, a start-at-sign-in entry (off), the icon set, the copyright file, a changelog and
# a manual page. Everything that names the site comes from QUORVANE_SITE_ORIGIN.
#
#   cmake --preset package && cmake --build --preset package && (cd build/package && cpack)

# QUORVANE_APP_ID and QUORVANE_SITE_HOST come from cmake/AppIdentity.cmake.

set(QUORVANE_DISPLAY_NAME "Quorvane")
set(QUORVANE_COMMAND "quorvane")
string(TOUPPER "${QUORVANE_COMMAND}" QUORVANE_COMMAND_UPPER)
# The release date: the last commit's, so that a rebuild of the same sources is the same package.
execute_process(COMMAND git log -1 --format=%cs WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                OUTPUT_VARIABLE QUORVANE_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git log -1 --format=%aD WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                OUTPUT_VARIABLE QUORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(QUORVANE_RELEASE_DATE STREQUAL "")
  string(TIMESTAMP QUORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP QUORVANE_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

set(_pkg "${CMAKE_BINARY_DIR}/packaging")
configure_file(packaging/app.desktop.in "${_pkg}/${QUORVANE_APP_ID}.desktop" @ONLY)
configure_file(packaging/app.metainfo.xml.in "${_pkg}/${QUORVANE_APP_ID}.metainfo.xml" @ONLY)
configure_file(packaging/copyright.in "${_pkg}/copyright" @ONLY)
configure_file(packaging/changelog.in "${_pkg}/changelog" @ONLY)
configure_file(packaging/install-update.policy.in "${_pkg}/${QUORVANE_INSTALL_ACTION}.policy" @ONLY)
configure_file(packaging/command.1.in "${_pkg}/${QUORVANE_COMMAND}.1" @ONLY)
# The start-at-sign-in entry, off (Hidden=true) until an administrator switches it on; a
# configuration file of the package (dpkg keeps the administrator's change across updates).
set(QUORVANE_AUTOSTART_ENTRY "/etc/xdg/autostart/${QUORVANE_APP_ID}.desktop")
configure_file(packaging/autostart.desktop.in "${_pkg}/autostart/${QUORVANE_APP_ID}.desktop" @ONLY)
file(WRITE "${_pkg}/control/conffiles" "${QUORVANE_AUTOSTART_ENTRY}\n")

# Debian wants the changelog and the manual page compressed, without a timestamp.
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${_pkg}/changelog.gz" "${_pkg}/${QUORVANE_COMMAND}.1.gz"
                   COMMAND ${GZIP} -9nkf "${_pkg}/changelog" "${_pkg}/${QUORVANE_COMMAND}.1"
                   DEPENDS "${_pkg}/changelog" "${_pkg}/${QUORVANE_COMMAND}.1")
add_custom_target(package-documents ALL DEPENDS "${_pkg}/changelog.gz" "${_pkg}/${QUORVANE_COMMAND}.1.gz")

include(GNUInstallDirs)
install(PROGRAMS "$<TARGET_FILE:Quorvane>" DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${QUORVANE_COMMAND})
# The shell finds its web-process part beside it: <bindir>/../lib/<package>/web-extensions.
install(FILES "$<TARGET_FILE:quorvane-bridge-extension>" DESTINATION lib/${QUORVANE_PACKAGE_NAME}/web-extensions)
# The update installer runs as root through pkexec, which finds its polkit action by its path.
get_filename_component(_helper_dir "${QUORVANE_INSTALL_HELPER}" DIRECTORY)
get_filename_component(_helper_name "${QUORVANE_INSTALL_HELPER}" NAME)
string(REGEX REPLACE "^/usr/" "" _helper_dir "${_helper_dir}")
install(PROGRAMS "$<TARGET_FILE:quorvane-install-update>" DESTINATION ${_helper_dir} RENAME ${_helper_name})
install(FILES "${_pkg}/${QUORVANE_INSTALL_ACTION}.policy" DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES "${_pkg}/${QUORVANE_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${_pkg}/${QUORVANE_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${_pkg}/autostart/${QUORVANE_APP_ID}.desktop" DESTINATION /etc/xdg/autostart)
install(FILES "${_pkg}/copyright" "${_pkg}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUORVANE_PACKAGE_NAME})
install(FILES "${_pkg}/${QUORVANE_COMMAND}.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(_size 16 24 32 48 64 128 256)
  install(FILES assets/icons/${_size}x${_size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${QUORVANE_APP_ID}.png)
endforeach()
install(FILES assets/icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME ${QUORVANE_APP_ID}.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane <desk@${QUORVANE_SITE_HOST}>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVANE_SITE_ORIGIN}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desk application of the club site at ${QUORVANE_SITE_HOST}")
# The long description; CPack puts the summary line above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvane Desktop shows the club site at ${QUORVANE_SITE_HOST} in a
window of its own and adds what a browser tab lacks at the club desk:
receipts and documents print silently on the default printer, on the
printer's own paper or a size the page asks for; links to other sites open
in the desktop's browser; the window reopens where it was left; and the
application updates itself with signed packages.")
# Dependencies from the libraries the executable links (dpkg-shlibdeps), not a hand-made list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# An update installs through pkexec (polkit's authorisation) and apt-get (which brings what the
# new version depends on); dpkg itself is always there. The site and the update check are
# reached over TLS with the system's certificate store, which libcurl only recommends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, apt, ca-certificates")
# Printing, the desk's main service, goes through CUPS: the client library comes with the
# toolkit, the commands (lpstat, lpoptions, lpadmin) and the local daemon are recommended, as a
# desk may print through a print server instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client, cups-daemon")
# The debug symbols go into a separate -dbgsym package (.ddeb), as Debian's own packages do.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg}/control/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
