#pragma once

#include "OAuthToken.h"

#include <QDateTime>
#include <QDeadlineTimer>

namespace orbek {

// A road's token for the program's run: held in memory only, never
// written anywhere, and used until a minute before it expires, so that it
// never runs out between being sent and being checked.
class HeldToken
{
public:
    // How long before its expiry a token is no longer used.
    static constexpr qint64 RenewBeforeSeconds = 60;

    // False when nothing is held or the held token is too old.
    bool usable() const { return !m_token.isEmpty() && !m_usableUntil.hasExpired(); }
    const QString &value() const { return m_token; }
    // When the held token expires, as the service said (UTC); invalid when
    // none is held or the service gave no lifetime.
    QDateTime expiry() const { return m_expiry; }

    // A token without a said lifetime, or one shorter than the margin,
    // serves the send at hand and no other.
    void hold(const OAuthToken &issued);
    // Wipes the held token.
    void forget();

private:
    QString m_token;
    QDeadlineTimer m_usableUntil{0};
    QDateTime m_expiry;
};

} // namespace orbek
