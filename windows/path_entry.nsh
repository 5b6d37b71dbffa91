; Adds a folder to the PATH of the current user or of all users, and takes it out again, whatever
; the length of PATH. An NSIS string holds 1024 characters: a longer PATH read into one comes back
; empty, and writing it back would lose it all. So the value is read, searched and rewritten in a
; buffer of its own size, through the System plug-in and the Windows API; only the folder goes
; through NSIS strings.
;
;   Push FOLDER
;   Push HKCU               (or HKLM: the PATH of all users)
;   Call PathEntryAdd       (in the installer; un.PathEntryRemove in the uninstaller)
;   Pop $0                  "" when done, else what failed
;
; An entry names the folder whatever its case, with or without a trailing backslash. Adding
; appends the folder unless an entry names it already; removing takes out every entry that
; names it together with the separator before it, so that removing what adding appended gives
; back the value as it was, and a value left empty is deleted. The value keeps its type
; (REG_EXPAND_SZ for a new one), and running programs are told that the environment changed.

!include LogicLib.nsh
!include Util.nsh
!include WinMessages.nsh

!define PATH_ENTRY_USER_KEY "Environment"
!define PATH_ENTRY_MACHINE_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define PATH_ENTRY_SEPARATOR 59 ; ';'

; The function's frame: $R0 the folder, $R1 the scope, $R2 the result, $R3 the key's name; $0 the
; key, $1 an error code, $2 the value's type, $3 its size in bytes, $4 the buffer, $5 where the
; value starts in it, $6 to $9 scratch.
!macro PATH_ENTRY_ENTER
  Exch $R1
  Exch
  Exch $R0
  Push $R2
  Push $R3
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  StrCpy $R2 ""
  StrCpy $4 0
!macroend

!macro PATH_ENTRY_LEAVE
  ${If} $4 P<> 0
    System::Free $4
  ${EndIf}
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R3
  Exch $R2
  Exch 2
  Pop $R1
  Pop $R0
!macroend

; Opens the scope's environment key into $0 and reads PATH into a new buffer $4 as ";VALUE;"
; ($5 points at VALUE, $6 holds its length). Jumps to FAILED with $R2 set when it cannot.
!macro PATH_ENTRY_READ FAILED
  ${If} $R1 == HKLM
    StrCpy $9 0x80000002
    StrCpy $R3 "${PATH_ENTRY_MACHINE_KEY}"
  ${Else}
    StrCpy $9 0x80000001
    StrCpy $R3 "${PATH_ENTRY_USER_KEY}"
  ${EndIf}
  ; KEY_QUERY_VALUE | KEY_SET_VALUE
  System::Call 'advapi32::RegCreateKeyExW(p r9, w R3, i 0, p 0, i 0, i 3, p 0, *p .r0, p 0) i .r1'
  ${If} $1 <> 0
    StrCpy $0 0
    StrCpy $R2 "cannot open $R1\$R3 (error $1)"
    Goto ${FAILED}
  ${EndIf}
  System::Call 'advapi32::RegQueryValueExW(p r0, w "Path", p 0, *i .r2, p 0, *i 0 r3) i .r1'
  ${If} $1 = 2 ; ERROR_FILE_NOT_FOUND: no PATH yet
    StrCpy $2 2 ; REG_EXPAND_SZ
    StrCpy $3 0
  ${ElseIf} $1 <> 0
    StrCpy $R2 "cannot read PATH in $R1\$R3 (error $1)"
    Goto ${FAILED}
  ${ElseIf} $2 <> 1 ; REG_SZ
  ${AndIf} $2 <> 2 ; REG_EXPAND_SZ
    StrCpy $R2 "PATH in $R1\$R3 is not a string (type $2)"
    Goto ${FAILED}
  ${EndIf}
  ; Room for the separators around the value, its terminator, and the folder with two
  ; separators of its own; GlobalAlloc's memory comes zeroed, so the value ends in a NUL even
  ; if the registry holds it without one.
  StrLen $9 $R0
  IntOp $9 $9 + 6
  IntOp $9 $9 * 2
  IntOp $9 $9 + $3
  System::Alloc $9
  Pop $4
  ${If} $4 P= 0
    StrCpy $R2 "out of memory"
    Goto ${FAILED}
  ${EndIf}
  System::Call '*$4(&i2 ${PATH_ENTRY_SEPARATOR})'
  IntPtrOp $5 $4 + 2
  ${If} $3 <> 0
    System::Call 'advapi32::RegQueryValueExW(p r0, w "Path", p 0, p 0, p r5, *i r3 r3) i .r1'
    ${If} $1 <> 0
      StrCpy $R2 "cannot read PATH in $R1\$R3 (error $1)"
      Goto ${FAILED}
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::lstrlenW(p r5) i .r6'
  System::Call 'kernel32::lstrcatW(p r4, w ";")'
!macroend

; The pointer $9 to the first ";FOLDER;" or ";FOLDER\;" in the buffer, or 0.
!macro PATH_ENTRY_FIND
  StrCpy $7 ";$R0;"
  System::Call 'shlwapi::StrStrIW(p r4, w r7) p .r9'
  ${If} $9 P= 0
    StrCpy $7 ";$R0\;"
    System::Call 'shlwapi::StrStrIW(p r4, w r7) p .r9'
  ${EndIf}
!macroend

; Writes the value at $5 back as PATH, or deletes PATH when the value is empty, and tells the
; running programs. Jumps to FAILED with $R2 set when it cannot.
!macro PATH_ENTRY_WRITE FAILED
  System::Call 'kernel32::lstrlenW(p r5) i .r6'
  ${If} $6 = 0
    System::Call 'advapi32::RegDeleteValueW(p r0, w "Path") i .r1'
    ${If} $1 = 2
      StrCpy $1 0
    ${EndIf}
  ${Else}
    IntOp $6 $6 + 1
    IntOp $6 $6 * 2
    System::Call 'advapi32::RegSetValueExW(p r0, w "Path", i 0, i r2, p r5, i r6) i .r1'
  ${EndIf}
  ${If} $1 <> 0
    StrCpy $R2 "cannot write PATH in $R1\$R3 (error $1)"
    Goto ${FAILED}
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

!macro PATH_ENTRY_CLOSE
  ${If} $0 P<> 0
    System::Call 'advapi32::RegCloseKey(p r0)'
  ${EndIf}
!macroend

Function PathEntryAdd
  !insertmacro PATH_ENTRY_ENTER
  !insertmacro PATH_ENTRY_READ add_done
  !insertmacro PATH_ENTRY_FIND
  ${If} $9 P= 0
    ; Take the closing separator off again, then append the folder after the value with a
    ; separator between them; after a value that ends in one, append it with one of its own
    ; after it, so that removing ";FOLDER" leaves the value as it was.
    IntOp $9 $6 + 1
    IntOp $9 $9 * 2
    IntPtrOp $9 $4 + $9
    System::Call '*$9(&i2 0)'
    ${If} $6 = 0
      System::Call 'kernel32::lstrcatW(p r4, w R0)'
    ${Else}
      IntOp $9 $6 * 2
      IntPtrOp $9 $4 + $9
      System::Call '*$9(&i2 .r9)'
      ${If} $9 = ${PATH_ENTRY_SEPARATOR}
        StrCpy $7 "$R0;"
      ${Else}
        StrCpy $7 ";$R0"
      ${EndIf}
      System::Call 'kernel32::lstrcatW(p r4, w r7)'
    ${EndIf}
    !insertmacro PATH_ENTRY_WRITE add_done
  ${EndIf}
  add_done:
  !insertmacro PATH_ENTRY_CLOSE
  !insertmacro PATH_ENTRY_LEAVE
FunctionEnd

Function un.PathEntryRemove
  !insertmacro PATH_ENTRY_ENTER
  !insertmacro PATH_ENTRY_READ remove_done
  StrCpy $8 0 ; whether an entry was taken out
  ${Do}
    !insertmacro PATH_ENTRY_FIND
    ${If} $9 P= 0
      ${Break}
    ${EndIf}
    ; Move what follows ";FOLDER" (or ";FOLDER\") down over it, terminator included.
    StrLen $6 $7
    IntOp $6 $6 - 1
    IntOp $6 $6 * 2
    IntPtrOp $6 $9 + $6
    System::Call 'kernel32::lstrlenW(p r6) i .r7'
    IntOp $7 $7 + 1
    IntOp $7 $7 * 2
    System::Call 'kernel32::RtlMoveMemory(p r9, p r6, p r7)'
    StrCpy $8 1
  ${Loop}
  ${If} $8 = 1
    ; The value lies between the opening and the closing separator.
    System::Call 'kernel32::lstrlenW(p r4) i .r6'
    IntOp $6 $6 - 1
    IntOp $6 $6 * 2
    IntPtrOp $6 $4 + $6
    System::Call '*$6(&i2 0)'
    !insertmacro PATH_ENTRY_WRITE remove_done
  ${EndIf}
  remove_done:
  !insertmacro PATH_ENTRY_CLOSE
  !insertmacro PATH_ENTRY_LEAVE
FunctionEnd
