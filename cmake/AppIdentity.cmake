# The application id, derived from the site host as the program derives it (the unit tests
# check that both agree): the host's labels in reverse order, then "desktop".
string(REGEX MATCH "^https://([^/:]+)" _origin_host "${QUORVANE_SITE_ORIGIN}")
string(TOLOWER "${CMAKE_MATCH_1}" QUORVANE_SITE_HOST)
string(REPLACE "." ";" _labels "${QUORVANE_SITE_HOST}")
list(REVERSE _labels)
list(JOIN _labels "." _reversed)
set(QUORVANE_APP_ID "${_reversed}.desktop")

# The Debian package, and its privileged update installer (which polkit's action names).
set(QUORVANE_PACKAGE_NAME "quorvane-desktop")
set(QUORVANE_INSTALL_HELPER "/usr/libexec/${QUORVANE_PACKAGE_NAME}/install-update")
set(QUORVANE_INSTALL_ACTION "${QUORVANE_APP_ID}.install-update")
