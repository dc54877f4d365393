# What `cmake --install` puts on a system, and the packages CPack makes of it: a Debian
# package on Linux, a ZIP and an NSIS installer on Windows, a disk image on macOS. Only the
# Linux part runs where the project is built and tested; the Windows and macOS parts follow
# the documented use of CMake's and Qt's commands and are checked where those systems are.
#
# On Linux the desktop entry, the AppStream metainfo and the icon all carry the application
# id, so a desktop finds the one from the other and matches the running window through
# QGuiApplication::desktopFileName(). The icons keep their short name in the source tree
# and take the id on installation.

include(GNUInstallDirs)

set(KOVTEL_APP_ID org.kovtel.CwTelemetryDecoder)
set(KOVTEL_PACKAGE_NAME kovtel-decoder)

# The icon and version the system shows for the program file (Windows) or the bundle (macOS).
if(WIN32)
    set(KOVTEL_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/platform/kovtel-decoder.ico)
    configure_file(${PROJECT_SOURCE_DIR}/resources/platform/kovtel-decoder.rc.in
                   ${PROJECT_BINARY_DIR}/kovtel-decoder.rc @ONLY)
    target_sources(kovtel-decoder PRIVATE ${PROJECT_BINARY_DIR}/kovtel-decoder.rc)
elseif(APPLE)
    set(icns ${PROJECT_SOURCE_DIR}/resources/platform/kovtel-decoder.icns)
    target_sources(kovtel-decoder PRIVATE ${icns})
    set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(kovtel-decoder PROPERTIES
        MACOSX_BUNDLE_GUI_IDENTIFIER ${KOVTEL_APP_ID}
        MACOSX_BUNDLE_BUNDLE_NAME "Kovtel CW Telemetry Decoder"
        MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
        MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
        MACOSX_BUNDLE_ICON_FILE kovtel-decoder.icns
        MACOSX_BUNDLE_COPYRIGHT "MIT licence")
endif()

# On macOS the program is an application bundle, installed at the top of the prefix.
install(TARGETS kovtel-decoder
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        BUNDLE DESTINATION .)
# The `listen` command, the sharing commands, the station and the Listen, History and Station
# windows are plugins the program loads on first use, from beside its executable only.
set(KOVTEL_PLUGINS kovtel-listen-command kovtel-satnogs-command kovtel-station-command
                   kovtel-listen-window kovtel-history-window kovtel-station-window)
if(APPLE)
    install(TARGETS ${KOVTEL_PLUGINS} LIBRARY DESTINATION kovtel-decoder.app/Contents/MacOS)
else()
    install(TARGETS ${KOVTEL_PLUGINS} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Windows and macOS have no Qt of their own: the installed program takes the Qt libraries,
# the platform plug-in ("windows", "cocoa") and the styles along (windeployqt,
# macdeployqt), and on Windows the compiler's runtime libraries.
if(WIN32 OR APPLE)
    qt_generate_deploy_app_script(TARGET kovtel-decoder FILENAME_VARIABLE deployScript)
    install(SCRIPT ${deployScript})
endif()
if(WIN32)
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
    include(InstallRequiredSystemLibraries)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
endif()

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

    # The station as a service of the user's own, installed but not enabled: the user turns
    # it on with `systemctl --user enable --now kovtel-decoder-station`. systemd reads user
    # units from lib/systemd/user under /usr and /usr/local alike.
    install(FILES ${PROJECT_SOURCE_DIR}/resources/kovtel-decoder-station.service
            DESTINATION lib/systemd/user)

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
    # The history's SQLite driver is a Qt plug-in, and QtKeychain opens libsecret (the Secret
    # Service's client, where the token is kept), both loaded at run time where
    # dpkg-shlibdeps cannot see them.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libsecret-1-0")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
elseif(WIN32)
    set(CPACK_GENERATOR ZIP NSIS)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kovtel CW Telemetry Decoder")
    set(CPACK_NSIS_DISPLAY_NAME "Kovtel CW Telemetry Decoder")
    set(CPACK_NSIS_PACKAGE_NAME "Kovtel CW Telemetry Decoder ${PROJECT_VERSION}")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/platform/kovtel-decoder.ico)
    set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\kovtel-decoder.exe)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # The Start-menu shortcut starts the program in Documents\Kovtel, where a report can be
    # written; NSIS gives a shortcut the output folder current when it is made.
    set(CPACK_NSIS_CREATE_ICONS_EXTRA
        "CreateDirectory '$DOCUMENTS\\Kovtel'
  SetOutPath '$DOCUMENTS\\Kovtel'
  CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Kovtel CW Telemetry Decoder.lnk' '$INSTDIR\\bin\\kovtel-decoder.exe'
  SetOutPath '$INSTDIR'")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA
        "Delete '$SMPROGRAMS\\$START_MENU\\Kovtel CW Telemetry Decoder.lnk'")
elseif(APPLE)
    set(CPACK_GENERATOR DragNDrop)
    set(CPACK_DMG_VOLUME_NAME "Kovtel CW Telemetry Decoder")
endif()

include(CPack)
