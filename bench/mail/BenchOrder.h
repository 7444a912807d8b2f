#pragma once

// The one order every mail benchmark sends, so that each road carries the
// same message bytes.
#include "OrderText.h"

#include <QString>

namespace orbek::bench {

inline QString makerBox()
{
    return QStringLiteral("maker@zev.test");
}

inline QString refNo()
{
    return QStringLiteral("12345");
}

// What the customer typed into the order window.
inline OrderEntries typedOrder()
{
    OrderEntries typed;
    typed.programs = QStringLiteral("ÖN MUHASEBE\nÇEK-SENET");
    typed.name = QStringLiteral("Şükrü Çağlayan");
    typed.landline = QStringLiteral("0212 5551234");
    typed.mobile = QStringLiteral("0532 5551234");
    typed.fax = QString(12, QLatin1Char(' '));
    typed.email = QStringLiteral("musteri@ornek.test");
    return typed;
}

} // namespace orbek::bench
