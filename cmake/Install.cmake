# What `cmake --install` puts on a system, and the packages CPack makes of it.
#
# On Linux the desktop entry, the AppStream metainfo and the icon all carry the application
# id, so a desktop finds the one from the other and matches the running window through
# QGuiApplication::desktopFileName(). The icons keep their short name in the source tree
# and take the id on installation.

include(GNUInstallDirs)

set(KOVTEL_APP_ID org.kovtel.CwTelemetryDecoder)
set(KOVTEL_PACKAGE_NAME kovtel-decoder)

# On macOS the program is an application bundle, installed at the top of the prefix.
install(TARGETS kovtel-decoder
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        BUNDLE DESTINATION .)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    install(FILES ${PROJECT_SOURCE_DIR}/resources/${KOVTEL_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/${KOVTEL_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/kovtel-decoder.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${KOVTEL_APP_ID}.svg)
    foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/kovtel-decoder.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${KOVTEL_APP_ID}.png)
    endforeach()

    # Debian looks for the licence under this name; it reads just as well elsewhere.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KOVTEL_PACKAGE_NAME}
            RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME ${KOVTEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The Kovtel CW Telemetry Decoder developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decoder for the Morse beacon telemetry of Kovtel")
set(CPACK_PACKAGE_DESCRIPTION
    "An operator types the sixteen telemetry readings of the Kovtel
satellite's CW beacon as they are copied; each is decoded at once and
shown against the channel's acceptable range, and the whole pass can be
saved as a plain-text report.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_GENERATOR DEB)

    # The project has no mail address; ".invalid" can never be delivered to, by design.
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kovtel CW Telemetry Decoder developers <nobody@invalid>")
    set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # The libraries the program links come from dpkg-shlibdeps. Fonts are out of its sight:
    # the window font falls back to Liberation Sans Narrow, in which every caption fits.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
endif()

include(CPack)
