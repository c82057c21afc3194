; SPDX-License-Identifier: GPL-3.0-or-later
; The installer of the release before the program held the mutex Local\Zorvanti, as that
; release made it: the installer test lays that release out with it and updates it while it runs.
;
; The installer of Zorvanti for one Windows user, made by scripts/build-windows.sh with makensis:
; no administrator rights, the program in %LOCALAPPDATA%\Programs\Zorvanti, the user's data folder
; %LOCALAPPDATA%\Zorvanti (cookies\ readable by the user only, and logo.ico) as the working folder
; of its shortcuts, and an uninstaller in Apps & features that removes the program and never the
; saved logins.
;
; Defined on the command line: VERSION (x.y.z), PACKAGE_DIR (the unpacked zip), FILE_LIST (an
; include file of the package's files and folders, in Delete/RMDir lines) and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorvanti"
!define DATA_FOLDER "$LOCALAPPDATA\Zorvanti"

Name "Zorvanti"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Zorvanti"
BrandingText "Zorvanti ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Zorvanti"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Zorvanti setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Zorvanti"

!define MUI_ICON "${PACKAGE_DIR}/logo.ico"
!define MUI_UNICON "${PACKAGE_DIR}/logo.ico"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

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

Section "Zorvanti"
    SetOutPath "$INSTDIR"
    File /r /x cookies /x logo.ico "${PACKAGE_DIR}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The user's data folder, the program's working folder; an icon the user put there stays.
    SetOutPath "${DATA_FOLDER}"
    StrCpy $0 "${DATA_FOLDER}\cookies"
    Call MakePrivateFolder
    ${IfNot} ${FileExists} "${DATA_FOLDER}\logo.ico"
        File "${PACKAGE_DIR}/logo.ico"
    ${EndIf}

    ; A shortcut's working folder is the output path when it is made: the data folder.
    CreateShortcut "$SMPROGRAMS\Zorvanti.lnk" "$INSTDIR\zorvanti.exe" "" "$INSTDIR\zorvanti.exe" 0
    CreateShortcut "$DESKTOP\Zorvanti.lnk" "$INSTDIR\zorvanti.exe" "" "$INSTDIR\zorvanti.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zorvanti"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zorvanti"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zorvanti.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize 0 $1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

; Only what the installer put there: the data folder, with the saved logins, stays.
Section "Uninstall"
    Delete "$SMPROGRAMS\Zorvanti.lnk"
    Delete "$DESKTOP\Zorvanti.lnk"
    !include "${FILE_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
