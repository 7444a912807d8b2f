# The annual update order: phone fields, reference number, the order window.
orbek_add_qtest(tst_phoneedit SOURCES tst_phoneedit.cpp LIBS orbek_mail)
orbek_add_qtest(tst_referencenumber SOURCES tst_referencenumber.cpp LIBS orbek_mail)
orbek_add_qtest(tst_order SOURCES tst_order.cpp tst_order_driver.h LIBS orbek_mail)
# End to end against a real SMTP server (aiosmtpd under Debian's Python).
orbek_add_qtest(tst_order_e2e SOURCES tst_order_e2e.cpp tst_order_driver.h
    LIBS orbek_mail orbek_smtp_test_fixtures orbek_smtp_catcher TIMEOUT 240)
