# What only the installed program and its Debian package carry: the licence,
# the Debian changelog, the maker's own mail account when the build names
# one (-DORBEK_VENDOR_ACCOUNT=FILE), and CPack's settings for cpack -G DEB.
# The maker's order service is a second package from the same build tree
# (cpack --config CPackServiceConfig.cmake), made of the install component
# "service" alone.
include(GNUInstallDirs)

set(ORBEK_VENDOR_ACCOUNT "" CACHE FILEPATH
    "The maker's mail account (INI, [MailAccount]) to install as the system-wide account file")
set(ORBEK_PACKAGE_MAINTAINER "ZEV Yazılım <destek@zev.example>" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")

# The system-wide account's folder and the modes of its files and folders.
include(${CMAKE_CURRENT_LIST_DIR}/OrbekVendorAccount.cmake)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ORBEK_CONFIG_DIRECTORY_PERMISSIONS})

# The package's version comes from the Debian changelog's top entry, whose
# upstream version must be the project's version: a release that forgot the
# changelog fails here, not in lintian.
function(orbek_debian_release out)
    file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" top LIMIT_COUNT 1)
    if(NOT top MATCHES "^orbek \\(([^)-]+)-([^)]+)\\)")
        message(FATAL_ERROR "packaging/debian/changelog: the first line is not \"orbek (VERSION-RELEASE) ...\"")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "packaging/debian/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
    endif()
    set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

set(ORBEK_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
    OUTPUT ${ORBEK_DOC_BUILD_DIR}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
            ${ORBEK_DOC_BUILD_DIR}/changelog.Debian
    COMMAND gzip -9nf ${ORBEK_DOC_BUILD_DIR}/changelog.Debian
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the Debian changelog")
add_custom_target(orbek_debian_changelog ALL DEPENDS ${ORBEK_DOC_BUILD_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${ORBEK_DOC_BUILD_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${ORBEK_DOC_BUILD_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orbek-order-service COMPONENT service EXCLUDE_FROM_ALL)

# The maker's account becomes the system-wide account file, its CA file
# beside it; both are conffiles of the Debian package (files under /etc are
# the administrator's to change, and dpkg keeps such changes on upgrade).
if(ORBEK_VENDOR_ACCOUNT)
    get_filename_component(account "${ORBEK_VENDOR_ACCOUNT}" ABSOLUTE)
    orbek_prepare_vendor_account("${account}" "${ORBEK_SYSTEM_ACCOUNT_DIR}" "${CMAKE_BINARY_DIR}/vendor" ca)
    # Changing the account or its CA later runs the configuration again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${account}" ${ca})
    install(FILES "${CMAKE_BINARY_DIR}/vendor/mail-account.ini" ${ca}
            DESTINATION ${ORBEK_SYSTEM_ACCOUNT_DIR} PERMISSIONS ${ORBEK_CONFIG_FILE_PERMISSIONS})
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/vendor/conffiles")
    message(STATUS "The maker's account is installed as ${ORBEK_SYSTEM_ACCOUNT_DIR}/mail-account.ini")
endif()

orbek_debian_release(ORBEK_DEBIAN_RELEASE)
set(CPACK_PACKAGE_NAME orbek)
set(CPACK_PACKAGE_VENDOR "ZEV Yazılım")
set(CPACK_PACKAGE_CONTACT "${ORBEK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "order the annual update service of ZEV Yazılım by e-mail")
# Lines of at most 80 characters, as the Debian control file wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A customer of ZEV Yazılım orders the annual update service for ZEV's\n"
    "programs with this desktop program: its order form takes the programs to\n"
    "update, the customer's name, phones and e-mail address, and sends the order\n"
    "over SMTP to ZEV's mailbox, with the customer's reference number in the\n"
    "subject. The program's texts are in Turkish.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORBEK_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries linked come from dpkg-shlibdeps. Loaded at run time, which
# no linker records: Qt's window-system plugin, and libcrypto (the cipher,
# src/mail/secrets/AesGcm_openssl.cpp), named by the package that holds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
get_filename_component(orbek_crypto_file "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
execute_process(COMMAND dpkg-query -S "${orbek_crypto_file}" OUTPUT_VARIABLE orbek_crypto_owner
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(orbek_crypto_owner MATCHES "^([^:,]+)")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The service's package: the desktop package's settings (version, maintainer,
# stripping, dependencies found by dpkg-shlibdeps), with its own name, text,
# files and maintainer scripts.
if(TARGET orbek-order-service)
    set(ORBEK_SERVICE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/debian/orbek-order-service)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackServiceConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackServiceConfig.cmake
                   @ONLY)
endif()
