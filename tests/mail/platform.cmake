# Tests of the per-system layers (filled in below).
# The access-list decision is plain code: tried on every system. The cipher
# must open on each system what the other made.
orbek_add_qtest(tst_accesslist CORE SOURCES tst_accesslist.cpp)
orbek_add_qtest(tst_passwordcipher CORE SOURCES tst_passwordcipher.cpp)

# The Windows layers against the system itself (run under Wine here):
# Credential Manager, CNG, file access lists and known folders.
if(WIN32)
    orbek_add_qtest(tst_windowssecrets CORE SOURCES tst_windowssecrets.cpp LIBS advapi32)
endif()
