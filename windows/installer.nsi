; The installer of qrpicture for 64-bit Windows, built by scripts/build-windows.sh with Debian's
; makensis from build-windows/dist:
;   makensis -DVERSION=0.1 -DVERSION4=0.1.0.0 -DFILES=files.nsh -DICON=qrpicture.ico
;            -DOUTFILE=qrpicture-0.1-setup.exe windows/installer.nsi
; FILES defines the macros INSTALL_FILES and UNINSTALL_FILES, which install and delete each
; file of dist/ (the uninstaller deletes what was installed, and nothing else).
;
; It installs for the current user (%LOCALAPPDATA%\Programs\qrpicture, registered in HKCU) or
; for all users (Program Files\qrpicture, registered in HKLM), as chosen on its first page or
; with /CurrentUser or /AllUsers; /S installs silently (for the current user unless /AllUsers
; is given), /D=FOLDER, last, installs elsewhere. It adds the folder to the PATH of the users
; it installs for and registers uninstall.exe (also silent with /S) in Add/Remove Programs.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
!addincludedir "${__FILEDIR__}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qrpicture"

Name "qrpicture"
OutFile "${OUTFILE}"
BrandingText "qrpicture ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR qrpicture
; A new install goes where the last one of its kind went, and is of the kind found.
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME InstallLocation
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME InstallLocation
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include path_entry.nsh
!include "${FILES}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_TEXT "$(finish_text)"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program speaks Simplified Chinese; Windows in any language but English gets that too.
!insertmacro MUI_LANGUAGE SimpChinese
!insertmacro MUI_LANGUAGE English

; A backslash at the end of a line goes on with the next, without its indentation.
LangString finish_text ${LANG_SIMPCHINESE} "qrpicture 已安装在 $INSTDIR。$\r$\n$\r$\n\
  在要保存图片的文件夹中打开一个新的命令提示符，输入 qrpicture 即可运行。"
LangString finish_text ${LANG_ENGLISH} "qrpicture is installed in $INSTDIR.$\r$\n$\r$\n\
  Open a new command prompt in the folder where the picture should go, and type qrpicture."
LangString path_failed ${LANG_SIMPCHINESE} "qrpicture 已安装，但未能把 $INSTDIR 加入 PATH："
LangString path_failed ${LANG_ENGLISH} \
  "qrpicture is installed, but $INSTDIR could not be added to PATH: "
LangString unpath_failed ${LANG_SIMPCHINESE} "未能把 $INSTDIR 从 PATH 中删除："
LangString unpath_failed ${LANG_ENGLISH} "$INSTDIR could not be taken out of PATH: "
LangString unadmin_needed ${LANG_SIMPCHINESE} \
  "qrpicture 是为本机所有用户安装的，卸载它需要管理员权限。"
LangString unadmin_needed ${LANG_ENGLISH} \
  "qrpicture is installed for all users of this computer; removing it needs administrator rights."

; The project names no copyright holder for a LegalCopyright.
!pragma warning disable 9100
VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} ProductName "qrpicture"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} FileDescription "qrpicture ${VERSION} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} FileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} ProductVersion "${VERSION}"

; HKLM for an install for all users, HKCU for one for the current user.
!macro SCOPE_KEY VAR
  ${If} $MultiUser.InstallMode == AllUsers
    StrCpy ${VAR} HKLM
  ${Else}
    StrCpy ${VAR} HKCU
  ${EndIf}
!macroend

Function .onInit
  ; MultiUser sets the folder of the install mode, over the one that /D= gave.
  StrCpy $0 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayName "qrpicture"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\qrpicture.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoRepair 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" EstimatedSize $0

  Push $INSTDIR
  !insertmacro SCOPE_KEY $0
  Push $0
  Call PathEntryAdd
  Pop $0
  ${If} $0 != ""
    DetailPrint "$(path_failed)$0"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(path_failed)$0" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Function un.onInit
  ; The uninstaller's mode is that of the install registered in its own folder; MultiUser
  ; would take the first registration it finds, and set the folder from it.
  StrCpy $1 $INSTDIR
  !insertmacro MULTIUSER_UNINIT
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" InstallLocation
  ${If} $0 == $1
    Call un.MultiUser.InstallMode.AllUsers
    ${If} $MultiUser.InstallMode != AllUsers
      MessageBox MB_OK|MB_ICONSTOP "$(unadmin_needed)" /SD IDOK
      SetErrorLevel 5
      Quit
    ${EndIf}
  ${Else}
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" InstallLocation
    ${If} $0 == $1
      Call un.MultiUser.InstallMode.CurrentUser
    ${EndIf}
  ${EndIf}
  StrCpy $INSTDIR $1
FunctionEnd

Section Uninstall
  Push $INSTDIR
  !insertmacro SCOPE_KEY $0
  Push $0
  Call un.PathEntryRemove
  Pop $0
  ${If} $0 != ""
    DetailPrint "$(unpath_failed)$0"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(unpath_failed)$0" /SD IDOK
    SetErrorLevel 2
  ${EndIf}

  !insertmacro UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; Only the registration of this folder: another install may have registered itself since.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" InstallLocation
  ${If} $0 == $INSTDIR
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
