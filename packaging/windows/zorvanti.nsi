; SPDX-License-Identifier: GPL-3.0-or-later
; The installer of Zorvanti for one Windows user, made by scripts/build-windows.sh with makensis:
; no administrator rights, the program in %LOCALAPPDATA%\Programs\Zorvanti, the user's data folder
; %LOCALAPPDATA%\Zorvanti (cookies\ readable by the user only, and logo.ico) as the working folder
; of its shortcuts, and an uninstaller in Apps & features that removes the program and never the
; saved logins.
;
; Neither replaces or removes a file while Zorvanti or its watcher runs (they hold the named
; mutexes Local\Zorvanti and Local\Zorvanti-watcher) or while a file of the installed version
; cannot be replaced (a running copy of a release that held no mutex, or a file another program
; holds): they ask for it to be closed, and when run silently (/S) they end with status 2
; instead, as they do when a file cannot be replaced. An
; update first removes the files of the version it replaces, as listed in its installed-files.txt
; (a version that kept no list is removed by its own uninstaller); installing an older version
; over a newer one asks first, and silently ends with status 3. A user's cancel ends with status 1.
;
; Defined on the command line: VERSION (x.y.z), COMPANY, COPYRIGHT, PACKAGE_DIR (the unpacked
; zip), FILE_LIST (an include file of the package's files and folders, in Delete/RMDir lines),
; INSTALLED_FILES (the same list as text, for the next installer) and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all
; A file that cannot be replaced stops the installation instead of being left at its old version.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include WordFunc.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${StrStr}
${StrTrimNewLines}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorvanti"
!define DATA_FOLDER "$LOCALAPPDATA\Zorvanti"
!define START_MENU_FOLDER "$SMPROGRAMS\Zorvanti"
!define GUIDE "使用说明.txt"
!define LIST_NAME "installed-files.txt"
!define EXIT_CANCELLED 1
!define EXIT_ZORVANTI_RUNS 2
!define EXIT_NEWER_INSTALLED 3

Name "Zorvanti"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Zorvanti"
; An update goes where the version it replaces is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Zorvanti ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Zorvanti"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Zorvanti setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${PACKAGE_DIR}/logo.ico"
!define MUI_UNICON "${PACKAGE_DIR}/logo.ico"
; The program's licence, to read, not to accept: it asks nothing of the user who runs it.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Zorvanti 是自由软件：您可以按 GNU 通用公共许可证第 3 版或（由您选择）任何更新的版本再发布和修改它。它随附的各个库的许可证和源代码出处在安装文件夹的 licenses 文件夹里。"
!define MUI_LICENSEPAGE_BUTTON "下一步(&N) >"
!insertmacro MUI_PAGE_LICENSE "${PACKAGE_DIR}/LICENSE.txt"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "运行 Zorvanti"
!define MUI_FINISHPAGE_RUN_FUNCTION StartZorvanti
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${GUIDE}"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "查看使用说明"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "将从您的电脑上卸载 Zorvanti。您保存的登录（${DATA_FOLDER}\cookies 里的账号）和数据文件夹 ${DATA_FOLDER} 都会保留，以后重新安装可以接着用；要彻底删除，请在卸载以后自己删除这个文件夹。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Sets $R2 to the first file of the install folder that cannot be replaced or removed now, or to
; "". Each file is opened for writing and deleting, sharing everything, as the update's own steps
; open it: that fails for a running program's file, and for one another program holds. The
; uninstaller skips its own file, which it may be running from.
!macro FIND_HELD_FILE un
Function ${un}TakeHeldFile
!if "${un}" == "un."
    ${If} $R9 == "$INSTDIR\uninstall.exe"
        Push ""
        Return
    ${EndIf}
!endif
    ; GENERIC_WRITE|DELETE, FILE_SHARE_READ|FILE_SHARE_WRITE|FILE_SHARE_DELETE, OPEN_EXISTING
    System::Call 'kernel32::CreateFileW(w R9, i 0x40010000, i 7, p 0, i 3, i 0, p 0) p .R3'
    ${If} $R3 == -1  ; INVALID_HANDLE_VALUE
        StrCpy $R2 $R9
        Push "StopLocate"
        Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R3)'
    Push ""
FunctionEnd

Function ${un}FindHeldFile
    StrCpy $R2 ""
    ${If} ${FileExists} "$INSTDIR\*.*"
        ${Locate} "$INSTDIR" "/L=F" "${un}TakeHeldFile"
    ${EndIf}
    ClearErrors
FunctionEnd
!macroend
!insertmacro FIND_HELD_FILE ""
!insertmacro FIND_HELD_FILE "un."

; Waits while Zorvanti runs, asking the user to close it; ends the installer or uninstaller when
; the user cancels, or at once when it runs silently. Its watcher ends on its own within seconds
; of the program: that is waited for without asking, for a while.
!macro WAIT_WHILE_ZORVANTI_RUNS un what
Function ${un}WaitWhileZorvantiRuns
    StrCpy $R1 0  ; tenths of a second waited for the watcher
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Zorvanti") p .r0'
        ${If} $0 = 0
            ${If} $R1 < 150
                System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Zorvanti-watcher") p .r0'
            ${EndIf}
            ${If} $0 = 0
                Call ${un}FindHeldFile
                ${If} $R2 == ""
                    Return
                ${EndIf}
            ${Else}
                System::Call 'kernel32::CloseHandle(p r0)'
                ${If} $R1 < 150
                    Sleep 100
                    IntOp $R1 $R1 + 1
                    ${Continue}
                ${EndIf}
            ${EndIf}
        ${Else}
            System::Call 'kernel32::CloseHandle(p r0)'
        ${EndIf}
        ${If} ${Silent}
            SetErrorLevel ${EXIT_ZORVANTI_RUNS}
            Quit
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Zorvanti 正在运行。请先关闭 Zorvanti 的主窗口（它打开的浏览器会一起关闭），然后点“重试”；点“取消”退出${what}。" IDRETRY retry
        SetErrorLevel ${EXIT_CANCELLED}
        Quit
        retry:
        StrCpy $R1 0
    ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_WHILE_ZORVANTI_RUNS "" "安装"
!insertmacro WAIT_WHILE_ZORVANTI_RUNS "un." "卸载"

; Makes the folder in $0 if it is missing and gives it a DACL that lets in this user alone and
; takes nothing from the folders above, as the program's own cookie files have. The installer runs
; as the user it installs for, so the user is the one in its own token.
Function MakePrivateFolder
    CreateDirectory "$0"
    System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r1) i .r9'  ; TOKEN_QUERY
    ${If} $9 = 0
        Abort "cannot read this user's token"
    ${EndIf}
    System::Call '*(&i1024) p .r2'
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r2, i 1024, *i .r3) i .r9'  ; TokenUser
    System::Call 'kernel32::CloseHandle(p r1)'
    System::Call '*$2(p .r4)'
    System::Call 'advapi32::ConvertSidToStringSidW(p r4, *p .r5) i .r9'
    System::Call 'kernel32::lstrcpyW(w .r6, p r5)'
    System::Call 'kernel32::LocalFree(p r5)'
    System::Free $2
    ; P: protected from inheritance; OICI: passed on to what the folder holds; FA: all access.
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:P(A;OICI;FA;;;$6)", i 1, *p .r7, p 0) i .r9'
    ${If} $9 = 0
        Abort "cannot make the access rules of $0"
    ${EndIf}
    ; DACL_SECURITY_INFORMATION: the descriptor's DACL, marked protected, replaces the folder's.
    System::Call 'advapi32::SetFileSecurityW(w r0, i 4, p r7) i .r9'
    System::Call 'kernel32::LocalFree(p r7)'
    ${If} $9 = 0
        Abort "cannot protect $0"
    ${EndIf}
FunctionEnd

; Removes what the installed version listed in its installed-files.txt: files, and folders (a line
; ending in "\") once empty. Only names inside the install folder are taken.
Function RemoveListedFiles
    ClearErrors
    FileOpen $0 "$INSTDIR\${LIST_NAME}" r
    ${If} ${Errors}
        Return
    ${EndIf}
    ${Do}
        FileReadUTF16LE $0 $1
        ${If} ${Errors}
            ${Break}
        ${EndIf}
        ${StrTrimNewLines} $1 "$1"
        ${StrStr} $2 "$1" ".."
        ${StrStr} $3 "$1" ":"
        StrCpy $4 "$1" 1
        ${If} $1 == ""
        ${OrIf} $2 != ""
        ${OrIf} $3 != ""
        ${OrIf} $4 == "\"
            ${Continue}
        ${EndIf}
        StrCpy $4 "$1" "" -1
        ${If} $4 == "\"
            RMDir "$INSTDIR\$1"
        ${Else}
            Delete "$INSTDIR\$1"
        ${EndIf}
    ${Loop}
    FileClose $0
    Delete "$INSTDIR\${LIST_NAME}"
FunctionEnd

; The files of the version installed before, whichever it is.
Function RemoveInstalledVersion
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${LIST_NAME}"
        Call RemoveListedFiles
    ${ElseIf} ${FileExists} "$INSTDIR\uninstall.exe"
        ; Run where it stands, so that it is done when this goes on.
        ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    ${EndIf}
    ; Where a version before this one put its Start-menu shortcut.
    Delete "$SMPROGRAMS\Zorvanti.lnk"
FunctionEnd

; The finish page's "运行 Zorvanti": started in the data folder, as its shortcuts start it.
Function StartZorvanti
    SetOutPath "${DATA_FOLDER}"
    Exec '"$INSTDIR\zorvanti.exe"'
FunctionEnd


Section "Zorvanti" program
    SectionIn RO
    ; The user may have started it while the pages were shown.
    Call WaitWhileZorvantiRuns
    Call RemoveInstalledVersion
    SetOutPath "$INSTDIR"
    File /r /x cookies /x logo.ico "${PACKAGE_DIR}/*"
    File "/oname=${LIST_NAME}" "${INSTALLED_FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The user's data folder, the program's working folder; an icon the user put there stays.
    SetOutPath "${DATA_FOLDER}"
    StrCpy $0 "${DATA_FOLDER}\cookies"
    Call MakePrivateFolder
    ${IfNot} ${FileExists} "${DATA_FOLDER}\logo.ico"
        File "${PACKAGE_DIR}/logo.ico"
    ${EndIf}

    ; A shortcut's working folder is the output path when it is made: the data folder.
    CreateDirectory "${START_MENU_FOLDER}"
    CreateShortcut "${START_MENU_FOLDER}\Zorvanti.lnk" "$INSTDIR\zorvanti.exe" "" "$INSTDIR\zorvanti.exe" 0
    CreateShortcut "${START_MENU_FOLDER}\Zorvanti 使用说明.lnk" "$INSTDIR\${GUIDE}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zorvanti"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zorvanti.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    ; Run in place, so that it is done when it ends and its status is its own: in any other
    ; form it starts a copy of itself and ends at once, with 0.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 0
    SectionGetSize ${program} $1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

Section "桌面快捷方式" desktop
    SetOutPath "${DATA_FOLDER}"
    CreateShortcut "$DESKTOP\Zorvanti.lnk" "$INSTDIR\zorvanti.exe" "" "$INSTDIR\zorvanti.exe" 0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 1
SectionEnd

Section "-after the sections"
    ${IfNot} ${SectionIsSelected} ${desktop}
        Delete "$DESKTOP\Zorvanti.lnk"
    ${EndIf}
SectionEnd

Function .onInit
    Call WaitWhileZorvantiRuns
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
        ${VersionCompare} "$0" "${VERSION}" $1
        ${If} $1 = 1
            MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "这台电脑上已经安装了较新的 Zorvanti $0。要换成较旧的 ${VERSION} 吗？" /SD IDNO IDYES older
            ${If} ${Silent}
                SetErrorLevel ${EXIT_NEWER_INSTALLED}
            ${Else}
                SetErrorLevel ${EXIT_CANCELLED}
            ${EndIf}
            Quit
            older:
        ${EndIf}
    ${EndIf}
    ; The desktop shortcut stays as the user chose it the last time.
    ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
    ClearErrors
    ${If} $0 == "0"
        SectionSetFlags ${desktop} 0
    ${EndIf}
FunctionEnd

Function un.onInit
    Call un.WaitWhileZorvantiRuns
FunctionEnd

; Only what the installer put there: the data folder, with the saved logins, stays.
Section "Uninstall"
    ; Zorvanti may have been started while the confirmation was shown.
    Call un.WaitWhileZorvantiRuns
    Delete "${START_MENU_FOLDER}\Zorvanti.lnk"
    Delete "${START_MENU_FOLDER}\Zorvanti 使用说明.lnk"
    RMDir "${START_MENU_FOLDER}"
    Delete "$SMPROGRAMS\Zorvanti.lnk"
    Delete "$DESKTOP\Zorvanti.lnk"
    !include "${FILE_LIST}"
    Delete "$INSTDIR\${LIST_NAME}"
    Delete "$INSTDIR\uninstall.exe"
    ; Run in place, it cannot delete its own file, but a running program's file can be moved:
    ; into the temporary folder, where NSIS leaves its own copies, so that the folder can go.
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        GetTempFileName $0
        Delete $0
        Rename "$INSTDIR\uninstall.exe" $0
    ${EndIf}
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
