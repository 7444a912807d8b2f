# Tests of the per-system layers (filled in below).
# The access-list decision is plain code: tried on every system. The cipher
# must open on each system what the other made.
orbek_add_qtest(tst_accesslist CORE SOURCES tst_accesslist.cpp)
orbek_add_qtest(tst_passwordcipher CORE SOURCES tst_passwordcipher.cpp)
if(NOT WIN32)
    # The cipher library is loaded on first use: here a library of its file
    # name that holds no cipher is found first.
    string(REGEX MATCH "^[0-9]+" openssl_major "${OPENSSL_VERSION}")
    add_library(orbek_cipherless_crypto SHARED cipherless_crypto.cpp)
    set_target_properties(orbek_cipherless_crypto PROPERTIES OUTPUT_NAME crypto SOVERSION ${openssl_major}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/cipherless)
    add_dependencies(tst_passwordcipher orbek_cipherless_crypto)
    add_test(NAME tst_passwordcipher_without_library COMMAND tst_passwordcipher cipherLibraryAsFound)
    set_tests_properties(tst_passwordcipher_without_library PROPERTIES TIMEOUT 60 ENVIRONMENT
        "${ORBEK_CORE_TEST_ENV};ORBEK_TEST_CIPHER_LIBRARY_LACKS_CIPHER=1;LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/cipherless")
endif()

# The Windows layers against the system itself (run under Wine here):
# Credential Manager, CNG, file access lists and known folders.
if(WIN32)
    orbek_add_qtest(tst_windowssecrets CORE SOURCES tst_windowssecrets.cpp LIBS advapi32)
endif()
