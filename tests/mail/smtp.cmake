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
