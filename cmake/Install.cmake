# How the app installs on Linux: the executable, its desktop entry and D-Bus activation file,
# the icon in the hicolor theme (PNG sizes rendered at build time from one SVG, plus the SVG),
# and the AppStream metadata. Three components:
#   Runtime    bin/tessel
#   Resources  share/icons, share/metainfo (also part of the portable folder)
#   Desktop    share/applications, share/dbus-1/services, the manual page and the package's
#              copyright and changelog (system installs only: the entry and the D-Bus file name
#              the installed path of the executable)
include(GNUInstallDirs)

set(TESSEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(TESSEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# The icons are rendered beside the build tree's executable (src/shell/tessel → src/share), the
# place an installed executable finds them too (<prefix>/bin → <prefix>/share), so the app run
# from the build has its window icon.
set(TESSEL_BUILD_SHARE ${PROJECT_BINARY_DIR}/src/share)
set(icon_root ${TESSEL_BUILD_SHARE}/icons/hicolor)
find_program(RSVG_CONVERT_EXE rsvg-convert REQUIRED)
set(icon_outputs)
foreach(size IN LISTS TESSEL_ICON_SIZES)
  set(out ${icon_root}/${size}x${size}/apps/${TESSEL_BUNDLE_ID}.png)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_root}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT_EXE} --width ${size} --height ${size} --keep-aspect-ratio
            --output ${out} ${TESSEL_PACKAGING_DIR}/icon.svg
    DEPENDS ${TESSEL_PACKAGING_DIR}/icon.svg
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND icon_outputs ${out})
endforeach()
set(svg_out ${icon_root}/scalable/apps/${TESSEL_BUNDLE_ID}.svg)
add_custom_command(
  OUTPUT ${svg_out}
  COMMAND ${CMAKE_COMMAND} -E copy ${TESSEL_PACKAGING_DIR}/icon.svg ${svg_out}
  DEPENDS ${TESSEL_PACKAGING_DIR}/icon.svg
  VERBATIM)
add_custom_target(tessel_icons ALL DEPENDS ${icon_outputs} ${svg_out})

# Release date of the metadata's release entry: TESSEL_RELEASE_DATE, else the configure day
# (SOURCE_DATE_EPOCH when set, so a rebuild of a tagged source says the same).
if(TESSEL_RELEASE_DATE)
  set(release_date ${TESSEL_RELEASE_DATE})
else()
  string(TIMESTAMP release_date "%Y-%m-%d" UTC)
endif()
set(TESSEL_PACKAGE_CONTACT "TESSEL Desktop <desktop@tessel.invalid>")
set(gen ${PROJECT_BINARY_DIR}/packaging)
block(SCOPE_FOR VARIABLES)
  set(TESSEL_RELEASE_DATE ${release_date})
  set(CPACK_PACKAGE_CONTACT "${TESSEL_PACKAGE_CONTACT}")
  string(TIMESTAMP TESSEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP TESSEL_COPYRIGHT_YEAR "%Y" UTC)
  configure_file(${TESSEL_PACKAGING_DIR}/app.desktop.in ${gen}/${TESSEL_BUNDLE_ID}.desktop @ONLY)
  configure_file(${TESSEL_PACKAGING_DIR}/metainfo.xml.in ${gen}/${TESSEL_BUNDLE_ID}.metainfo.xml @ONLY)
  configure_file(${TESSEL_PACKAGING_DIR}/tessel.1.in ${gen}/man/tessel.1 @ONLY)
  configure_file(${TESSEL_PACKAGING_DIR}/changelog.in ${gen}/doc/changelog @ONLY)
  configure_file(${TESSEL_PACKAGING_DIR}/copyright.in ${gen}/doc/copyright @ONLY)
endblock()

# The manual page and the changelog are installed compressed, as Debian keeps them (no name or
# time stamp in the gzip header, so a rebuild makes the same bytes).
find_program(GZIP_EXE gzip REQUIRED)
set(gzipped)
foreach(file IN ITEMS man/tessel.1 doc/changelog)
  add_custom_command(OUTPUT ${gen}/${file}.gz
    COMMAND ${GZIP_EXE} -9 -n -k -f ${gen}/${file}
    DEPENDS ${gen}/${file}
    VERBATIM)
  list(APPEND gzipped ${gen}/${file}.gz)
endforeach()
add_custom_target(tessel_docs ALL DEPENDS ${gzipped})

install(TARGETS tessel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(DIRECTORY ${TESSEL_BUILD_SHARE}/icons DESTINATION ${CMAKE_INSTALL_DATADIR} COMPONENT Resources)
install(FILES ${gen}/${TESSEL_BUNDLE_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT Resources)
install(FILES ${gen}/${TESSEL_BUNDLE_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT Desktop)
install(FILES ${gen}/man/tessel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Desktop)
install(FILES ${gen}/doc/copyright ${gen}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessel
        COMPONENT Desktop)
# The D-Bus activation file names the executable by its installed path, known only when
# installing (a package's prefix, or --prefix).
install(CODE "
  set(TESSEL_BUNDLE_ID \"${TESSEL_BUNDLE_ID}\")
  set(TESSEL_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${TESSEL_PACKAGING_DIR}/dbus.service.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${TESSEL_BUNDLE_ID}.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${TESSEL_BUNDLE_ID}.service\")
" COMPONENT Desktop)
