# The maker's account installed into a package that cpack makes from an
# existing build tree, by the same preparation as -DORBEK_VENDOR_ACCOUNT:
#   cpack --config BUILD/CPackConfig.cmake -G DEB -D CPACK_INSTALL_SCRIPTS=<this file>
#         -D ORBEK_VENDOR_ACCOUNT=FILE -D ORBEK_VENDOR_OUT=DIR
#         -D CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA=DIR/conffiles
# cpack runs it in its staging folder, with DESTDIR set there.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/OrbekVendorAccount.cmake)
orbek_prepare_vendor_account("${ORBEK_VENDOR_ACCOUNT}" "${ORBEK_SYSTEM_ACCOUNT_DIR}" "${ORBEK_VENDOR_OUT}" ca)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ORBEK_CONFIG_DIRECTORY_PERMISSIONS})
file(INSTALL "${ORBEK_VENDOR_OUT}/mail-account.ini" ${ca}
     DESTINATION "${ORBEK_SYSTEM_ACCOUNT_DIR}" PERMISSIONS ${ORBEK_CONFIG_FILE_PERMISSIONS})
