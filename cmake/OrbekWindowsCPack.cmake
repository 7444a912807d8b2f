# Read by cpack for each generator: the installer and the portable archive
# get names that say which is which.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "orbek-${CPACK_PACKAGE_VERSION}-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "orbek-${CPACK_PACKAGE_VERSION}-win64-portable")
endif()

# The signing tool's settings go to it through the environment, which the
# NSIS compiler and the commands it runs inherit (OrbekWindowsSigning.cmake).
if(CPACK_ORBEK_SIGN_PKCS12)
    set(ENV{ORBEK_SIGN_PKCS12} "${CPACK_ORBEK_SIGN_PKCS12}")
    set(ENV{ORBEK_SIGN_TIMESTAMP_URL} "${CPACK_ORBEK_SIGN_TIMESTAMP_URL}")
    set(ENV{ORBEK_SIGN_DESCRIPTION} "${CPACK_NSIS_DISPLAY_NAME}")
endif()
