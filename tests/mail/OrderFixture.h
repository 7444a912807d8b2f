#pragma once

#include <QString>

namespace orbek::test {

// An order as the dispatcher gets it, for the mail tests: Turkish letters,
// a lone "." line and one that starts with two, blank phone fields.
inline const QString CustomerBox = QStringLiteral("musteri@ornek.test");

inline const QString OrderText = QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n"
                                                "Referans No =12345\r\n"
                                                "Program =ÖN MUHASEBE\r\n"
                                                ".\r\n"
                                                "..ÇEK-SENET\r\n"
                                                "Adı Soyadı =Şükrü Çağlayan\r\n"
                                                "Sabit Telefon =0212 5551234\r\n"
                                                "Cep Telefonu =            \r\n"
                                                "Faks =            \r\n"
                                                "E-Posta =musteri@ornek.test\r\n");

} // namespace orbek::test
