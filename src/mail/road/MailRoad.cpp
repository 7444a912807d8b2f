#include "MailRoad.h"

namespace orbek {

QString SendAbortedText()
{
    return QStringLiteral("Gönderim kullanıcı tarafından iptal edildi");
}

QString SendBusyText()
{
    return QStringLiteral("Bir e-posta gönderimi zaten sürüyor");
}

QString OutcomeUnknownText()
{
    return QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı gelmedi: sipariş ZEV'e ulaşmış "
                          "olabilir. Yeniden göndermeden önce ZEV'e sorunuz");
}

} // namespace orbek
