# The annual update order: phone fields, reference number, the order window.
orbek_add_qtest(tst_phoneedit SOURCES tst_phoneedit.cpp LIBS orbek_mail)
orbek_add_qtest(tst_referencenumber SOURCES tst_referencenumber.cpp LIBS orbek_mail)
orbek_add_qtest(tst_order SOURCES tst_order.cpp tst_order_driver.h LIBS orbek_mail)
