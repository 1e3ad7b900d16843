; What CPack's NSIS template does not do itself.
!include FileFunc.nsh
!define ARP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VORL panel"

; Add/Remove Programs: the size, the folder and how to uninstall without questions.
Function WriteArpExtras
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${ARP_KEY}" "EstimatedSize" $0
  WriteRegStr SHCTX "${ARP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${ARP_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
FunctionEnd

; The template removes its key under the vendor's later and leaves the vendor's key, empty:
; both go here.
Function un.RemoveVendorKey
  DeleteRegKey SHCTX "Software\${VORL_VENDOR}\VORL panel"
  DeleteRegKey /ifempty SHCTX "Software\${VORL_VENDOR}"
FunctionEnd
