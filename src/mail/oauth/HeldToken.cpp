#include "HeldToken.h"

#include <algorithm>

namespace orbek {

void HeldToken::hold(const OAuthToken &issued)
{
    forget();
    m_token = issued.accessToken;
    m_usableUntil.setRemainingTime(std::max<qint64>(0, issued.expiresInSeconds - RenewBeforeSeconds) * 1000);
    if (issued.expiresInSeconds > 0)
        m_expiry = QDateTime::currentDateTimeUtc().addSecs(issued.expiresInSeconds);
}

void HeldToken::forget()
{
    m_token.fill(QChar(0));
    m_token.clear();
    m_usableUntil = QDeadlineTimer(0);
    m_expiry = QDateTime();
}

} // namespace orbek
