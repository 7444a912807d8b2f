#include "GmailTokenSource.h"

#include "Rs256Signer.h"
#include "SecretWipe.h"
#include "ServiceAccountAssertion.h"

#include <QScopeGuard>
#include <QTimeZone>

namespace orbek {

const char GmailSendScope[] = "https://www.googleapis.com/auth/gmail.send";

namespace {

bool sameGrant(const ServiceAccountGrant &a, const ServiceAccountGrant &b)
{
    return a.keyJson == b.keyJson && a.subject == b.subject && a.caCertificates == b.caCertificates
           && a.proxy.kind == b.proxy.kind && a.proxy.host == b.proxy.host && a.proxy.port == b.proxy.port;
}

QString keySource()
{
    return QStringLiteral("Hizmet hesabı anahtarı");
}

// Google's words say what it refused; the hint says what to do about it.
QString hintFor(const OAuthTokenError &e, const ServiceAccountKey &key, const QString &subject)
{
    const QString &code = e.serviceError();
    const QString &description = e.serviceDescription();
    if (code == QLatin1String("unauthorized_client"))
        return GmailTokenSource::delegationHint(key.clientId);
    if (code != QLatin1String("invalid_grant"))
        return QString();
    if (description.contains(QLatin1String("iat")) || description.contains(QLatin1String("timeframe")))
        return GmailTokenSource::clockHint(QDateTime::currentDateTime());
    if (description.contains(QLatin1String("Signature"), Qt::CaseInsensitive))
        return GmailTokenSource::signatureHint();
    if (description.contains(QLatin1String("email"), Qt::CaseInsensitive))
        return QStringLiteral("MakerMailbox (%1), Google Workspace alanında bir kullanıcının adresi olmalı.")
            .arg(subject);
    return QString();
}

} // namespace

GmailTokenSource::~GmailTokenSource()
{
    // The last share of the key: wiped where it lies.
    WipeSecret(m_grant.keyJson);
}

void GmailTokenSource::setGrant(const ServiceAccountGrant &grant)
{
    if (!sameGrant(grant, m_grant))
        forget();
    WipeSecret(m_grant.keyJson);
    m_grant = grant;
}

bool GmailTokenSource::needsRequest() const
{
    return !m_held.usable();
}

ServiceAccountKey GmailTokenSource::publicPartOfKey() const
{
    ServiceAccountKey key = ParseServiceAccountKey(m_grant.keyJson, keySource());
    key.wipe();
    return key;
}

QString GmailTokenSource::token()
{
    if (!needsRequest())
        return m_held.value();
    forget();
    ServiceAccountKey key;
    QByteArray assertion;
    auto wipe = qScopeGuard([&] {
        key.wipe();
        WipeSecret(assertion);
    });
    try {
        key = ParseServiceAccountKey(m_grant.keyJson, keySource());
        assertion = ServiceAccountAssertion(key, m_grant.subject, QLatin1String(GmailSendScope),
                                            QDateTime::currentSecsSinceEpoch());
    } catch (const AppException &e) { // the key file's or the signer's
        throw OAuthTokenError(TokenErrorPrefix() + e.message());
    }
    OAuthClientCredentials where;
    where.tokenUrl = key.tokenUri;
    where.caFile = m_grant.caFile;
    where.caCertificates = m_grant.caCertificates;
    where.proxy = m_grant.proxy;
    try {
        m_held.hold(
            m_request.fetchWithAssertion(where, assertion, QStringLiteral("anahtar dosyasındaki token_uri'yi")));
    } catch (const OAuthTokenError &e) {
        const QString hint = hintFor(e, key, m_grant.subject);
        if (hint.isEmpty())
            throw;
        throw OAuthTokenError(e.message() + QStringLiteral(". ") + hint, e.serviceError(), e.serviceDescription());
    }
    return m_held.value();
}

QString GmailTokenSource::clockHint(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    return QStringLiteral("Bu bilgisayarın saati yanlış olabilir: Google, isteğin zamanını kabul etmedi. Bilgisayarın "
                          "saati şu an %1 (%2) gösteriyor, UTC olarak %3. Saati, tarihi ve saat dilimini düzeltip "
                          "yeniden deneyin")
        .arg(local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), local.timeZoneAbbreviation(),
             now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString GmailTokenSource::delegationHint(const QString &clientId)
{
    return QStringLiteral("Google Workspace yönetici konsolunda (Güvenlik > Erişim ve veri denetimi > API denetimleri "
                          "> Alan genelinde yetki) hizmet hesabının istemci kimliğine (%1) yalnızca %2 kapsamı "
                          "verilmeli")
        .arg(clientId.isEmpty() ? QStringLiteral("client_id") : clientId, QLatin1String(GmailSendScope));
}

QString GmailTokenSource::signatureHint()
{
    return QStringLiteral("Google hizmet hesabı anahtarının imzasını kabul etmedi: anahtar silinmiş, yenilenmiş ya da "
                          "başka bir hizmet hesabının olabilir. Google Cloud konsolunda hizmet hesabına yeni bir JSON "
                          "anahtarı oluşturup hesaba yeniden kaydedin");
}

} // namespace orbek
