# SPDX-License-Identifier: GPL-3.0-or-later
# Lays out in PACKAGE_DIR stand-ins of the earlier release's files, where its zip held them (the
# installer test holds them, never runs them), and in FILE_LIST its uninstaller's Delete and RMDir
# lines, as scripts/build-windows.sh made them then.
set(files zorvanti.exe Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll libcurl-4.dll libstdc++-6.dll
    platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll 使用说明.txt)
file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${PACKAGE_DIR}/cookies)
file(COPY ${LOGO} DESTINATION ${PACKAGE_DIR})
set(lines "")
foreach(path IN LISTS files)
    file(WRITE ${PACKAGE_DIR}/${path} "${path} of the earlier release\n")
    string(REPLACE "/" "\\" native "${path}")
    string(APPEND lines "Delete \"$INSTDIR\\${native}\"\n")
endforeach()
foreach(folder platforms styles imageformats)
    string(APPEND lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${FILE_LIST} "${lines}")
