#include "SaslMechanisms.h"

#include "SecretWipe.h"

namespace orbek {

namespace {

QByteArray base64Of(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    QByteArray encoded = utf8.toBase64();
    WipeSecret(utf8);
    return encoded;
}

// AUTH LOGIN: the user name and the password, each asked for with 334.
QList<SaslStep> loginSteps(const QString &user, const QString &password)
{
    return {
        {"AUTH LOGIN", QStringLiteral("AUTH LOGIN"), 334},
        {user.toUtf8().toBase64(), QStringLiteral("(kullanıcı adı)"), 334},
        {base64Of(password), QStringLiteral("(parola)"), 235},
    };
}

// AUTH PLAIN with its initial response (RFC 4616, RFC 4954): no
// authorization identity, the user name, the password, NUL between them.
QList<SaslStep> plainSteps(const QString &user, const QString &password)
{
    QByteArray message = '\0' + user.toUtf8() + '\0' + password.toUtf8();
    QByteArray line = "AUTH PLAIN " + message.toBase64();
    WipeSecret(message);
    return {{line, QStringLiteral("AUTH PLAIN (kullanıcı adı ve parola)"), 235}};
}

} // namespace

const QList<SaslMechanism> &SaslMechanisms()
{
    static const QList<SaslMechanism> table{
        {"LOGIN", loginSteps, false},
        {"PLAIN", plainSteps, true},
    };
    return table;
}

const SaslMechanism *ChooseSaslMechanism(const QStringList &offered)
{
    for (const SaslMechanism &mechanism : SaslMechanisms()) {
        if (offered.contains(QLatin1String(mechanism.name), Qt::CaseInsensitive))
            return &mechanism;
    }
    return nullptr;
}

QString SaslMechanismNames()
{
    QStringList names;
    for (const SaslMechanism &mechanism : SaslMechanisms())
        names << QLatin1String(mechanism.name);
    return names.join(QStringLiteral(", "));
}

} // namespace orbek
