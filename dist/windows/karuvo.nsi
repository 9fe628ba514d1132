; The installer of Karuvo for 64-bit Windows: per machine into Program Files, Start menu entries for the window and
; for the window of postings, and an uninstaller
; listed in Apps & features. /S installs and uninstalls silently.
; makensis -INPUTCHARSET UTF8 -DVERSION=1.2.3 -DSTAGE=<folder of the files> -DICON=<karuvo.ico> -DOUTFILE=<setup.exe>
; STAGE holds exactly what is installed: karuvo.exe, karuvo-cli.exe, README.txt, LICENSE.txt.
; The uninstaller removes those files, the entry and the key, never the user's lists, icons, settings
; (%APPDATA%\Karuvo) or postings library (%LOCALAPPDATA%\Karuvo); the folder goes only when nothing else is left in it.

!macro KaruvoRequire NAME
  !ifndef ${NAME}
    !error "${NAME} is given on the command line (-D${NAME}=value)"
  !endif
!macroend
!insertmacro KaruvoRequire VERSION
!insertmacro KaruvoRequire STAGE
!insertmacro KaruvoRequire ICON
!insertmacro KaruvoRequire OUTFILE

Unicode true
; A 64-bit installer: it writes the 64-bit registry and Program Files, and runs under a 64-bit-only Wine.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!define PRODUCT "Karuvo"
!define PUBLISHER "Karuvo developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A new version goes where the last one was installed.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"

!include MUI2.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Section "Karuvo" SecMain
  SectionIn RO
  ; Per machine: the Start menu of all users.
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}/karuvo.exe"
  File "${STAGE}/karuvo-cli.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\karuvo.exe" "" "$INSTDIR\karuvo.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT} 投稿一覧.lnk" "$INSTDIR\karuvo.exe" "--list" "$INSTDIR\karuvo.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\karuvo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB: what the section installs, as makensis counted it.
  SectionGetSize ${SecMain} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT} 投稿一覧.lnk"
  ; Only the files the installer put there, by name: a list or settings file the user left in the folder stays, and
  ; so does the folder then.
  Delete "$INSTDIR\karuvo.exe"
  Delete "$INSTDIR\karuvo-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
