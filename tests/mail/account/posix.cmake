# The mail account: lookup, settings, password file, the service account's
# key, credential store and the commands that store or encipher a secret.
find_package(Qt6 REQUIRED COMPONENTS DBus)
orbek_add_qtest(tst_mailaccount CORE
    SOURCES tst_mailaccount.cpp
    LIBS Qt6::DBus Qt6Keychain::Qt6Keychain)
# The service account's key files are built around the tests' RSA key.
target_compile_definitions(tst_mailaccount PRIVATE ORBEK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/mail/data")

# The credential store round trip needs a Secret Service. Where D-Bus and
# GNOME Keyring are installed, run that test once more against a private
# session bus and a throw-away keyring in a temporary home; elsewhere it is
# skipped in the run above.
find_program(ORBEK_DBUS_RUN_SESSION dbus-run-session)
find_program(ORBEK_GNOME_KEYRING_DAEMON gnome-keyring-daemon)
if(ORBEK_DBUS_RUN_SESSION AND ORBEK_GNOME_KEYRING_DAEMON)
    add_test(NAME tst_mailaccount_keychain
        COMMAND ${ORBEK_DBUS_RUN_SESSION} -- sh -c [=[
            home=$(mktemp -d) || exit 1
            trap 'rm -rf "$home"' EXIT
            mkdir -m 700 "$home/run" "$home/data"
            export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
            printf 'orbek-test\n' | "$1" --unlock --components=secrets >/dev/null || exit 1
            "$2" keychainRoundTrip keychainMissTellsHowToStore serviceAccountKeyKeychainRoundTrip
        ]=] sh ${ORBEK_GNOME_KEYRING_DAEMON} $<TARGET_FILE:tst_mailaccount>)
    set_tests_properties(tst_mailaccount_keychain PROPERTIES
        ENVIRONMENT "${ORBEK_CORE_TEST_ENV}" TIMEOUT 120)
endif()

# No copy of the password left in the program's memory after the commands
# that use it: gdb writes the memory out as the program exits. Not in the
# sanitizer build: its allocator keeps freed memory aside on purpose, and
# its shadow memory would be written out too.
find_program(ORBEK_GDB gdb)
if(ORBEK_SANITIZE)
elseif(ORBEK_GDB)
    add_test(NAME secrets_in_memory
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/secrets-in-memory.py $<TARGET_FILE:orbek>
                ${PROJECT_SOURCE_DIR})
    set_tests_properties(secrets_in_memory PROPERTIES TIMEOUT 300)
else()
    message(STATUS "gdb missing: the search of the program's memory for the password is not run")
endif()
