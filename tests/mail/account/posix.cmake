# The mail account: lookup, settings, password file, credential store and
# the --store-mail-password command.
find_package(Qt6 REQUIRED COMPONENTS DBus)
orbek_add_qtest(tst_mailaccount CORE
    SOURCES tst_mailaccount.cpp
    LIBS Qt6::DBus Qt6Keychain::Qt6Keychain)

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
            "$2" keychainRoundTrip keychainMissTellsHowToStore
        ]=] sh ${ORBEK_GNOME_KEYRING_DAEMON} $<TARGET_FILE:tst_mailaccount>)
    set_tests_properties(tst_mailaccount_keychain PROPERTIES
        ENVIRONMENT "${ORBEK_CORE_TEST_ENV}" TIMEOUT 120)
endif()
