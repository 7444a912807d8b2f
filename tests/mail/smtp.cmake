# Mail dispatch: message, SMTP client, mail window.
add_library(orbek_smtp_test_fixtures STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpServer.h
    ${CMAKE_CURRENT_LIST_DIR}/ScriptedSmtpServer.cpp
)
target_include_directories(orbek_smtp_test_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orbek_smtp_test_fixtures PUBLIC Qt6::Core Qt6::Network)

orbek_add_qtest(tst_mailmessage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mailmessage.cpp
    LIBS orbek_mail_core)

orbek_add_qtest(tst_smtpclient
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_smtpclient.cpp
    LIBS orbek_mail_core orbek_smtp_test_fixtures)

# The real server (aiosmtpd) and the mail reader (email package) run under
# Debian's Python, which has python3-aiosmtpd.
add_library(orbek_smtp_catcher STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SmtpCatcher.h
    ${CMAKE_CURRENT_LIST_DIR}/SmtpCatcher.cpp
)
target_include_directories(orbek_smtp_catcher PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(orbek_smtp_catcher PRIVATE ORBEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(orbek_smtp_catcher PUBLIC Qt6::Core)

orbek_add_qtest(tst_mailwindow
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mailwindow.cpp
    LIBS orbek_mail orbek_smtp_test_fixtures orbek_smtp_catcher)
