# The order window and what it is made of.
target_sources(orbek_mail PRIVATE
    PhoneEdit.cpp
    PhoneEdit.h
    ReferenceNumber.cpp
    ReferenceNumber.h
    UpgSiparis.cpp
    UpgSiparis.h
)
