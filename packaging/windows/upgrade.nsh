; Installing over an installed orbek. The same or a newer version goes on:
; the files are replaced and the one uninstall key is written anew (a repair
; or an upgrade in place). An older version stops before it changes
; anything, with a message, and with exit code 3, which is all a silent
; (/S) run can tell its caller.
; Needs ORBEK_UNINSTALL_KEY (the key under SHCTX that the installer writes)
; and VERSION (this installer's, from CPack's script).
!include WordFunc.nsh

Function orbekRefuseDowngrade
  ReadRegStr $0 SHCTX "${ORBEK_UNINSTALL_KEY}" "DisplayVersion"
  StrCmp $0 "" orbek_version_checked
  ${VersionCompare} "$0" "${VERSION}" $1
  StrCmp $1 "1" 0 orbek_version_checked ; 1: the installed version is the newer
    MessageBox MB_OK|MB_ICONSTOP "ZEV Güncelleme Sipariş'in daha yeni bir sürümü ($0) kurulu. Bu kurulum programı eski sürümü (${VERSION}) onun üzerine kurmaz; eski sürüme dönmek için önce kurulu olanı kaldırın." /SD IDOK
    SetErrorLevel 3
    Quit
  orbek_version_checked:
FunctionEnd
