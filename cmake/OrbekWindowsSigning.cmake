# Signing the Windows program for the maker (Authenticode, SHA-256, with
# scripts/sign-windows.sh and osslsigncode), when ORBEK_SIGN_PKCS12 names
# the certificate: orbek.exe, orbek.com and every library and plugin as
# they go into the installer and the .zip, the uninstaller as the installer
# is built, and the installer. The key's password is read at packaging time
# from the environment (ORBEK_SIGN_PASSWORD or ORBEK_SIGN_PASSWORD_FILE),
# never kept in the build's cache. Included by OrbekWindows.cmake; sets
# ORBEK_SIGN_NSIS_DEFINES for the installer's script.
set(ORBEK_SIGN_PKCS12 "" CACHE FILEPATH "The code-signing certificate and key (PKCS#12) to sign the Windows files with")
set(ORBEK_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 timestamp server for the signatures (optional)")

set(ORBEK_SIGN_NSIS_DEFINES "")
if(NOT ORBEK_SIGN_PKCS12)
    return()
endif()
get_filename_component(ORBEK_SIGN_PKCS12 "${ORBEK_SIGN_PKCS12}" ABSOLUTE)
if(NOT EXISTS "${ORBEK_SIGN_PKCS12}" OR IS_DIRECTORY "${ORBEK_SIGN_PKCS12}")
    message(FATAL_ERROR "ORBEK_SIGN_PKCS12 is not a file: ${ORBEK_SIGN_PKCS12}")
endif()
find_program(ORBEK_OSSLSIGNCODE osslsigncode REQUIRED)

set(sign_tool ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh)
# NSIS hands its command to a shell: the tool's path goes in single quotes,
# and the settings through the environment (OrbekWindowsCPack.cmake).
if(sign_tool MATCHES "['\"`$\\\\]")
    message(FATAL_ERROR "To sign, the project's path may not hold quotes, '$', '`' or '\\': ${sign_tool}")
endif()

# Read by cpack (CPACK_ prefix): the project's settings for the signing tool.
set(CPACK_ORBEK_SIGN_TOOL "${sign_tool}")
set(CPACK_ORBEK_SIGN_PKCS12 "${ORBEK_SIGN_PKCS12}")
set(CPACK_ORBEK_SIGN_TIMESTAMP_URL "${ORBEK_SIGN_TIMESTAMP_URL}")
# The files as they are packed: after CPack's stripping, which a signature
# would not survive.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/OrbekSignStaged.cmake)
# NSIS signs the uninstaller it writes into the installer, and then the
# installer; "= 0": a failed signing fails the build.
set(ORBEK_SIGN_NSIS_DEFINES
    "!uninstfinalize \"'${sign_tool}' '%1'\" = 0"
    "!finalize \"'${sign_tool}' '%1'\" = 0")
message(STATUS "The Windows files are signed with ${ORBEK_SIGN_PKCS12}")
