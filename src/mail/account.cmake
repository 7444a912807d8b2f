# The mail account: settings file lookup and checks, the password from the
# operating system's credential store (QtKeychain) or a private file, and the
# --store-mail-password command.
find_package(Qt6Keychain REQUIRED)
target_sources(orbek_mail_core PRIVATE
    MailAccount.cpp
    MailAccount.h
    MailPasswordStore.cpp
    MailPasswordStore.h
    SecretWipe.cpp
    SecretWipe.h
)
target_link_libraries(orbek_mail_core PRIVATE Qt6Keychain::Qt6Keychain)
