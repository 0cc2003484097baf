; The Windows installer: makensis -DVERSION=... -DSOURCE=<unpacked zip> -DOUTFILE=... -DICON=...
; Installs for all users into Program Files; the settings then live in each user's
; %APPDATA%\Velmo Terminal, as the program keeps out of Program Files.
; A 64-bit installer, like the programs: it runs where they run (also under a 64-bit-only
; Wine) and sees the 64-bit Program Files and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma

Name "Velmo Terminal ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velmo Terminal"
RequestExecutionLevel admin
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1031 "ProductName" "Velmo Terminal"
VIAddVersionKey /LANG=1031 "FileDescription" "Velmo Terminal Setup"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "CompanyName" "Velmo Terminal developers"
VIAddVersionKey /LANG=1031 "LegalCopyright" "2026 Velmo Terminal developers (MIT licence)"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\German.nlf"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo Terminal"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
FunctionEnd
Function un.onInit
  SetRegView 64
FunctionEnd

Section
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Velmo Terminal"
  ; The window writes its display face into the folder it starts in, which must be the
  ; user's own: the shell expands the variable at each start.
  StrCpy $OUTDIR "%TEMP%"
  CreateShortCut "$SMPROGRAMS\Velmo Terminal\Velmo Terminal.lnk" "$INSTDIR\velmo-terminal.exe"
  StrCpy $OUTDIR "$INSTDIR"
  ; The station in a console of its own, serving rigctld's port on this computer.
  CreateShortCut "$SMPROGRAMS\Velmo Terminal\Velmo Terminal Station.lnk" \
    "$INSTDIR\velmo-station.exe" "--listen 4532" "$INSTDIR\velmo-station.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Velmo Terminal"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velmo Terminal developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmo-terminal.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  RMDir /r "$SMPROGRAMS\Velmo Terminal"
  ; The settings in each user's %APPDATA% stay, as on Linux an uninstalled package leaves ~/.config.
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
