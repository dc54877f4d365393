# Installs the build into an empty staging directory, as a package build does, and checks
# that exactly the files of installed-files.txt land there and that they name each other
# consistently: the desktop entry's icon and program exist, and AppStream accepts the tree.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DEXPECTED=... -P check_staged_install.cmake

foreach(variable IN ITEMS BUILD_DIR STAGE EXPECTED)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
file(STRINGS "${EXPECTED}" expected)
list(SORT expected)
if(NOT installed STREQUAL expected)
    set(unexpected ${installed})
    list(REMOVE_ITEM unexpected ${expected})
    set(missing ${expected})
    list(REMOVE_ITEM missing ${installed})
    list(JOIN unexpected "\n  " unexpected)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "The staged install differs from ${EXPECTED}\n"
                        "Installed but not listed:\n  ${unexpected}\n"
                        "Listed but not installed:\n  ${missing}")
endif()

set(usr "${STAGE}/usr")
file(GLOB desktop_entries "${usr}/share/applications/*.desktop")
foreach(entry IN LISTS desktop_entries)
    file(STRINGS "${entry}" icon REGEX "^Icon=")
    file(STRINGS "${entry}" exec REGEX "^Exec=")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    string(REGEX REPLACE "^Exec=([^ ]*).*" "\\1" exec "${exec}")
    # A desktop picks the size it needs and falls back to the drawing, so every size the
    # source tree has must be there under the name the entry uses.
    set(wanted "${usr}/share/icons/hicolor/scalable/apps/${icon}.svg")
    foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
        list(APPEND wanted "${usr}/share/icons/hicolor/${size}x${size}/apps/${icon}.png")
    endforeach()
    list(APPEND wanted "${usr}/bin/${exec}")
    foreach(file IN LISTS wanted)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "${entry} refers to ${file}, which is not installed")
        endif()
    endforeach()
endforeach()

# A user unit runs a program the package installs, by the name systemd finds in /usr/bin.
file(GLOB units "${usr}/lib/systemd/user/*.service")
foreach(unit IN LISTS units)
    file(STRINGS "${unit}" execStart REGEX "^ExecStart=")
    string(REGEX REPLACE "^ExecStart=([^ ]*).*" "\\1" program "${execStart}")
    if(program STREQUAL "" OR NOT EXISTS "${usr}/bin/${program}")
        message(FATAL_ERROR "${unit} runs \"${program}\", which is not installed in ${usr}/bin")
    endif()
endforeach()

# validate-tree also checks that the metainfo's launchable names an installed desktop entry.
execute_process(COMMAND appstreamcli validate-tree --no-net --strict "${usr}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree rejected the staged install: ${result}")
endif()
