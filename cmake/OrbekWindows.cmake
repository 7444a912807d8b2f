# The Windows program as the maker ships it: icon, manifest and version in
# the program's resources, the Qt and MinGW libraries beside it, and CPack's
# settings for the installer (cpack -G NSIS) and the portable .zip
# (cpack -G ZIP). scripts/build-windows.sh does it all.
#
# ORBEK_QT_MINGW_DIR      the cross-built Qt (from the toolchain file).
# ORBEK_WRITE_ICON        the host's orbek_write_icon: a cross build cannot
#                         run the one it builds.
# ORBEK_VENDOR_ACCOUNT    the maker's account (as for the Debian package),
#                         installed as %PROGRAMDATA%\ZADIVU\orbek\mail-account.ini.
# ORBEK_SIGN_PKCS12, ORBEK_SIGN_TIMESTAMP_URL
#                         the maker's code-signing certificate and timestamp
#                         server (OrbekWindowsSigning.cmake).

# The smallest download for customers; a test build may trade size for time.
set(ORBEK_NSIS_COMPRESSOR "/SOLID lzma" CACHE STRING "The installer's compression (NSIS SetCompressor)")
set(ORBEK_QT_MINGW_TARBALL "" CACHE FILEPATH
    "The tarball ORBEK_QT_MINGW_DIR was unpacked from (the upgrade test builds its second installer with it)")
set(ORBEK_WRITE_ICON "" CACHE FILEPATH "The host's orbek_write_icon, which draws the Windows icon file")
set(ORBEK_VENDOR_ACCOUNT "" CACHE FILEPATH
    "The maker's mail account (INI, [MailAccount]) to install as the system-wide account file")
if(NOT ORBEK_WRITE_ICON)
    message(FATAL_ERROR "A Windows build needs -DORBEK_WRITE_ICON=<host build>/src/orbek/orbek_write_icon")
endif()
if(NOT IS_DIRECTORY "${ORBEK_QT_MINGW_DIR}/bin")
    message(FATAL_ERROR "ORBEK_QT_MINGW_DIR does not name the cross-built Qt: ${ORBEK_QT_MINGW_DIR}")
endif()

# --- Resources: icon, manifest, version --------------------------------------
set(ORBEK_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(ORBEK_ICO ${ORBEK_WINDOWS_DIR}/orbek.ico)
set(ORBEK_MANIFEST ${ORBEK_WINDOWS_DIR}/orbek.exe.manifest)
set(ORBEK_FILE_VERSION ${PROJECT_VERSION}.0)
string(REPLACE "." "," ORBEK_RC_VERSION "${ORBEK_FILE_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/orbek.exe.manifest ${ORBEK_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/orbek.rc.in ${ORBEK_WINDOWS_DIR}/orbek.rc @ONLY)
add_custom_command(
    OUTPUT ${ORBEK_ICO}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${ORBEK_WRITE_ICON} --ico ${ORBEK_ICO}
    DEPENDS ${ORBEK_WRITE_ICON} ${PROJECT_SOURCE_DIR}/src/shell/AppIcon.cpp
    COMMENT "Drawing the Windows icon")
# The resource compiler reads the icon: draw it before the program builds.
add_custom_target(orbek_windows_icon DEPENDS ${ORBEK_ICO})
add_dependencies(orbek orbek_windows_icon)
target_sources(orbek PRIVATE ${ORBEK_WINDOWS_DIR}/orbek.rc)
# A window program: no console opens beside it.
set_target_properties(orbek PROPERTIES WIN32_EXECUTABLE ON)

# The same program as a console program, orbek.com, for the terminal
# commands (--help, --store-mail-password, ...): a window program has no
# console to print to or read a password from, and the console does not
# wait for it. Typed as "orbek" in a console, orbek.com is found before
# orbek.exe (PATHEXT lists .COM first); the Start menu starts orbek.exe.
add_executable(orbek_console ${PROJECT_SOURCE_DIR}/src/orbek/main.cpp ${ORBEK_WINDOWS_DIR}/orbek.rc)
target_link_libraries(orbek_console PRIVATE orbek_widgets)
set_target_properties(orbek_console PROPERTIES OUTPUT_NAME orbek SUFFIX .com)
add_dependencies(orbek_console orbek_windows_icon)
orbek_warnings(orbek_console)

# --- What goes beside orbek.exe ------------------------------------------------
# Qt's libraries and the plugins the program loads (window system, style,
# TLS through Windows' own Schannel), stripped; the MinGW runtime.
set(ORBEK_MINGW_RUNTIME
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
set(ORBEK_QT_FILES
    bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll
    plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll
    plugins/tls/qschannelbackend.dll)
set(ORBEK_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy)
set(deployed)
foreach(file IN LISTS ORBEK_QT_FILES ORBEK_MINGW_RUNTIME)
    get_filename_component(name "${file}" NAME)
    if(file MATCHES "^plugins/([^/]+)/")
        set(sub "${CMAKE_MATCH_1}/")
    else()
        set(sub "")
    endif()
    if(NOT IS_ABSOLUTE "${file}")
        set(file "${ORBEK_QT_MINGW_DIR}/${file}")
    endif()
    add_custom_command(
        OUTPUT ${ORBEK_DEPLOY_DIR}/${sub}${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ORBEK_DEPLOY_DIR}/${sub}
        COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${ORBEK_DEPLOY_DIR}/${sub}${name} ${file}
        DEPENDS ${file})
    list(APPEND deployed ${ORBEK_DEPLOY_DIR}/${sub}${name})
endforeach()
add_custom_target(orbek_deploy ALL DEPENDS ${deployed})

install(TARGETS orbek orbek_console RUNTIME DESTINATION .)
install(DIRECTORY ${ORBEK_DEPLOY_DIR}/ DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# --- The maker's account ------------------------------------------------------
# Its CaFile is rewritten to a name beside it, which the program resolves
# from the account file's folder; the installer copies both into the
# machine-wide folder, for every user of the machine.
# The installer's commands that put the account files into
# %PROGRAMDATA%\ZADIVU\orbek, and the uninstaller's that take them away. The
# program takes the enciphered password only from a file that only
# administrators can change, in folders likewise. Users may make folders
# under %PROGRAMDATA%, so either folder may already be there, made by
# anyone: each is given to Administrators and its access list reset to
# exactly administrators and the system: full, users: read (icacls /L:
# a link is changed itself, never what it leads to). The program's own
# folder is reset with all it holds (/T); ZADIVU alone, as other programs
# of the maker may keep their folders in it. Once nobody else can change
# them, a folder that is a link (a junction leading elsewhere) stops the
# installation. So does any icacls that fails.
function(orbek_nsis_secure_folder folder tree out)
    set(icacls "nsExec::ExecToLog '\"$SYSDIR\\icacls.exe\" \"${folder}\"")
    set(fail "MessageBox MB_ICONSTOP \"Kurulum durduruldu: ${folder} klasörünün sahibi ve erişim listesi ayarlanamadı (icacls çıkış kodu $1).\" /SD IDOK")
    set(lines)
    foreach(step "/setowner *S-1-5-32-544${tree} /L /Q" "/reset${tree} /L /Q"
            "/inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /L /Q")
        list(APPEND lines "${icacls} ${step}'" "Pop $1" "StrCmp $1 0 +3" "${fail}" "Abort")
    endforeach()
    list(APPEND lines
        "System::Call 'kernel32::GetFileAttributesW(w \"${folder}\") i .r2'"
        "IntOp $2 $2 & 0x400" # FILE_ATTRIBUTE_REPARSE_POINT
        "StrCmp $2 0 +3"
        "MessageBox MB_ICONSTOP \"Kurulum durduruldu: ${folder} bir bağlantı (junction ya da sembolik bağlantı), silip yeniden kurun.\" /SD IDOK"
        "Abort")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(orbek_nsis_vendor_commands files install_out uninstall_out)
    set(maker "$0\\ZADIVU")
    set(folder "${maker}\\orbek")
    orbek_nsis_secure_folder("${maker}" "" secure_maker)
    orbek_nsis_secure_folder("${folder}" " /T" secure_folder)
    set(install "ReadEnvStr $0 PROGRAMDATA" "CreateDirectory \"${folder}\"" ${secure_maker} ${secure_folder})
    set(uninstall "ReadEnvStr $0 PROGRAMDATA")
    foreach(file IN LISTS files)
        # A file someone left there goes first: the copy is made anew, under
        # the folder's own list.
        list(APPEND install "Delete \"${folder}\\${file}\"" "CopyFiles /SILENT \"$INSTDIR\\vendor\\${file}\" \"${folder}\"")
        list(APPEND uninstall "Delete \"${folder}\\${file}\"")
    endforeach()
    list(APPEND uninstall "RMDir \"${folder}\"" "RMDir \"${maker}\"")
    string(REPLACE ";" "\n" install "${install}")
    string(REPLACE ";" "\n" uninstall "${uninstall}")
    set(${install_out} "${install}" PARENT_SCOPE)
    set(${uninstall_out} "${uninstall}" PARENT_SCOPE)
endfunction()

set(ORBEK_VENDOR_NSIS_INSTALL "")
set(ORBEK_VENDOR_NSIS_UNINSTALL "")
if(ORBEK_VENDOR_ACCOUNT)
    include(${CMAKE_CURRENT_LIST_DIR}/OrbekVendorAccount.cmake)
    get_filename_component(account "${ORBEK_VENDOR_ACCOUNT}" ABSOLUTE)
    orbek_prepare_vendor_account("${account}" "." "${ORBEK_WINDOWS_DIR}/vendor" ca)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${account}" ${ca})
    install(FILES ${ORBEK_WINDOWS_DIR}/vendor/mail-account.ini ${ca} DESTINATION vendor)
    set(vendor_files mail-account.ini)
    if(ca)
        get_filename_component(ca_name "${ca}" NAME)
        list(APPEND vendor_files ${ca_name})
    endif()
    orbek_nsis_vendor_commands("${vendor_files}" ORBEK_VENDOR_NSIS_INSTALL ORBEK_VENDOR_NSIS_UNINSTALL)
    message(STATUS "The maker's account is installed as %PROGRAMDATA%\\ZADIVU\\orbek\\mail-account.ini")
endif()

# --- CPack: installer and portable .zip --------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/OrbekWindowsSigning.cmake)
# Values reach the NSIS script exactly as written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME orbek)
set(CPACK_PACKAGE_VENDOR "ZEV Yazılım")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEV Güncelleme Sipariş")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ZADIVU\\orbek")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "ZADIVU orbek")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Start-menu entry: orbek.exe under the program's own title.
set(CPACK_PACKAGE_EXECUTABLES orbek "ZEV Güncelleme Sipariş")
set(CPACK_NSIS_DISPLAY_NAME "ZEV Güncelleme Sipariş")
set(CPACK_NSIS_PACKAGE_NAME "ZEV Güncelleme Sipariş")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${ORBEK_ICO})
set(CPACK_NSIS_MUI_UNIICON ${ORBEK_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME orbek.exe)
set(CPACK_NSIS_COMPRESSOR "${ORBEK_NSIS_COMPRESSOR}")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer for a 64-bit program, Unicode for the Turkish texts
# (its script is UTF-8). Over an installed orbek it upgrades or repairs in
# place, and refuses to go back to an older version (upgrade.nsh).
set(ORBEK_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
set(nsis_defines
    "Target amd64-unicode"
    "!define ORBEK_UNINSTALL_KEY \"${ORBEK_UNINSTALL_KEY}\""
    "!include /CHARSET=UTF8 \"${PROJECT_SOURCE_DIR}/packaging/windows/upgrade.nsh\""
    ${ORBEK_SIGN_NSIS_DEFINES})
string(REPLACE ";" "\n" CPACK_NSIS_DEFINES "${nsis_defines}")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "Call orbekRefuseDowngrade")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${ORBEK_VENDOR_NSIS_INSTALL}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${ORBEK_VENDOR_NSIS_UNINSTALL}")
set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/OrbekWindowsCPack.cmake)
set(CPACK_STRIP_FILES ON)
include(CPack)
