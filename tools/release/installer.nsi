; The per-user Windows installer of the launcher, written by release.sh:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.4.0 -DSOURCE=<build folder> -DEXE=veltrana_launcher.exe
;            -DOUTFILE=<VeltranaSetup-1.4.0.exe> installer.nsi
;
; Installs the build folder as it is (version.txt then says VERSION, as in the update archive) into
; %LOCALAPPDATA%\Programs\Veltrana without asking for administrator rights, with a Start menu shortcut,
; an optional desktop shortcut, the uninstall entry and the "veltrana:" link scheme, all for the current
; user (HKCU). /S installs silently with the default components; /D=<folder> installs elsewhere, always
; into a folder named Veltrana, since the uninstaller removes that folder whole.
;
; The uninstaller removes the program folder, the shortcuts and every registry key the installer wrote.
; The user's data (%APPDATA%\VeltranaLauncher and the preferences under HKCU\Software\Veltrana) stays,
; unless the user ticks the component that removes it too; /S keeps it, /S /REMOVEDATA removes it.

!ifndef VERSION | SOURCE | EXE | OUTFILE
    !error "installer.nsi needs -DVERSION, -DSOURCE, -DEXE and -DOUTFILE"
!endif

!define PRODUCT "Veltrana"
!define PUBLISHER "Veltrana"
!define FOLDER "Veltrana"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrana"
!define SCHEME_KEY "Software\Classes\veltrana"
; Where the launcher keeps its data: QSettings of organisation "Veltrana", application "VeltranaLauncher",
; and the session in the APPDATA folder SessionManager names.
!define SETTINGS_PARENT_KEY "Software\Veltrana"
!define SETTINGS_KEY "Software\Veltrana\VeltranaLauncher"
!define DATA_FOLDER "VeltranaLauncher"

Unicode true
; The launcher is a 64-bit program: so is its installer, which then sees the registry as the launcher does.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${FOLDER}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ICON "${__FILEDIR__}/../../windows/veltrana.ico"
!define MUI_UNICON "${__FILEDIR__}/../../windows/veltrana.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${PRODUCT}"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "Настройки и вход в аккаунт по умолчанию сохраняются."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
    ; The uninstaller removes the program folder whole: never let that be a folder of other files.
    ${GetFileName} "$INSTDIR" $0
    StrCmp $0 "${FOLDER}" +2
    StrCpy $INSTDIR "$INSTDIR\${FOLDER}"
FunctionEnd

Section "Программа" SecProgram
    SectionIn RO
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}/*"
    ; The version the launcher reports, whatever version.txt the build folder had.
    FileOpen $0 "$INSTDIR\version.txt" w
    FileWrite $0 "${VERSION}$\n"
    FileClose $0
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
    WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
    WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
    WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" --link "%1"'

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Ярлык на рабочем столе" SecDesktop
    SetShellVarContext current
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

; Last, so that the size counts everything the sections put into the folder.
Section "-Size"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Программа" UnSecProgram
    SectionIn RO
    SetShellVarContext current
    ; A running launcher holds its executable: stop before anything is removed.
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    IfErrors 0 +3
        MessageBox MB_ICONSTOP "Закройте ${PRODUCT} и повторите удаление." /SD IDOK
        Abort
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$DESKTOP\${PRODUCT}.lnk"
    ; Only the folder of the launcher's link scheme: a scheme another program registered stays.
    ; Installations before the "--link" marker registered the bare form.
    ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
    StrCmp $0 '"$INSTDIR\${EXE}" --link "%1"' +2
    StrCmp $0 '"$INSTDIR\${EXE}" "%1"' 0 +2
    DeleteRegKey HKCU "${SCHEME_KEY}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    RMDir /r "$INSTDIR"
SectionEnd

Section /o "un.Настройки и вход в аккаунт" UnSecData
    SetShellVarContext current
    RMDir /r "$APPDATA\${DATA_FOLDER}"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "${SETTINGS_PARENT_KEY}"
SectionEnd

; /REMOVEDATA ticks the component above, for an uninstall that leaves nothing of the user's either.
Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVEDATA" $1
    IfErrors keep
    !insertmacro SelectSection ${UnSecData}
    keep:
FunctionEnd
