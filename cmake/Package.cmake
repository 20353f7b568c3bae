# The Debian package: `cpack -G DEB` in a build tree configured with the install prefix /usr
# (the release preset). Shared-library dependencies are computed with dpkg-shlibdeps; what the
# app starts as programs rather than links is named here.
set(CPACK_PACKAGE_NAME tessel)
set(CPACK_PACKAGE_VENDOR "${TESSEL_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${TESSEL_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TESSEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the TESSEL AI workspace")
# Lines of the long description stay under 80 columns (dpkg and apt show them as they are).
set(CPACK_PACKAGE_DESCRIPTION "TESSEL is a workspace in which an organisation's people work
together with AI agents: chat with agents, direct messages and voice notes,
the organisation chart, connectors with credentials sealed on this machine,
meeting recording, approvals and notifications. Updates come from the
package manager.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tessel)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Resources Desktop)
set(CPACK_DEB_COMPONENT_INSTALL OFF)  # one package holding every component
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TESSEL_SERVICE_ORIGIN}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the app runs: the web process sandbox (release builds), the desktop's URL opener and
# a Secret Service for the session (any provider).
set(deb_depends)
if(TESSEL_WEB_SANDBOX)
  list(APPEND deb_depends bubblewrap xdg-dbus-proxy)
endif()
list(JOIN deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Recommended: the desktop's URL opener, a Secret Service, the tray library the app loads when
# it starts (without it there is no tray icon) and spelling dictionaries for the page's text
# fields (WebKit finds them through Enchant; Korean and English first, any hunspell- package
# adds its language).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, gnome-keyring | org.freedesktop.secrets, libayatana-appindicator3-1, hunspell-ko, hunspell-en-us | hunspell-dictionary")
# Without the embedded Japanese face the page uses the system's.
if(NOT TESSEL_EMBED_CJK_FONT)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", fonts-noto-cjk")
endif()
# Folders as Debian installs them (rwxr-xr-x whatever the packager's umask).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
