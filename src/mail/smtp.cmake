# Mail dispatch: the message, the SMTP client (widget-free) and the hidden
# mail window with SendOrderMail.
target_sources(orbek_mail_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MailMessage.h
    ${CMAKE_CURRENT_LIST_DIR}/MailMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpClient.h
    ${CMAKE_CURRENT_LIST_DIR}/SmtpClient.cpp
)
target_sources(orbek_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ZMailGonder2ZEV.h
    ${CMAKE_CURRENT_LIST_DIR}/ZMailGonder2ZEV.cpp
)
