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

// `head` and then the base64 of `secret`, which is wiped, as is every
// copy made on the way: each part is put in its place once, in an array
// made large enough at the start, so no growing array leaves a copy behind.
QByteArray lineWithBase64(const char *head, QByteArray &secret)
{
    QByteArray encoded = secret.toBase64();
    WipeSecret(secret);
    QByteArray line;
    line.reserve(qsizetype(qstrlen(head)) + encoded.size());
    line += head;
    line += encoded;
    WipeSecret(encoded);
    return line;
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
    const QByteArray name = user.toUtf8();
    QByteArray secret = password.toUtf8();
    QByteArray message;
    message.reserve(name.size() + secret.size() + 2);
    message += '\0';
    message += name;
    message += '\0';
    message += secret;
    WipeSecret(secret);
    return {{lineWithBase64("AUTH PLAIN ", message), QStringLiteral("AUTH PLAIN (kullanıcı adı ve parola)"), 235}};
}

// The bearer token in the form both bearer mechanisms carry it:
// "auth=Bearer <token>" between ^A separators, closed by ^A ^A.
QByteArray bearerMessage(const QByteArray &head, const QString &token)
{
    static const char auth[] = "\x01"
                               "auth=Bearer ";
    QByteArray secret = token.toUtf8();
    QByteArray message;
    message.reserve(head.size() + qsizetype(sizeof auth) + secret.size() + 2);
    message += head;
    message += auth;
    message += secret;
    message += "\x01\x01";
    WipeSecret(secret);
    return message;
}

// AUTH XOAUTH2 with its initial response, as Google and Microsoft define it:
// "user=" the mailbox, then the token.
QList<SaslStep> xoauth2Steps(const QString &user, const QString &token)
{
    QByteArray message = bearerMessage("user=" + user.toUtf8(), token);
    return {{lineWithBase64("AUTH XOAUTH2 ", message),
             QStringLiteral("AUTH XOAUTH2 (kullanıcı adı ve oturum anahtarı)"), 235}};
}

// The GS2 header's authorization identity (RFC 7628 section 3.1, RFC 5801):
// "," and "=" are written as "=2C" and "=3D".
QByteArray gs2Name(const QString &user)
{
    QByteArray name = user.toUtf8();
    name.replace("=", "=3D");
    name.replace(",", "=2C");
    return name;
}

// AUTH OAUTHBEARER with its initial response (RFC 7628 section 3.1).
QList<SaslStep> oauthBearerSteps(const QString &user, const QString &token)
{
    QByteArray message = bearerMessage("n,a=" + gs2Name(user) + ",", token);
    return {{lineWithBase64("AUTH OAUTHBEARER ", message),
             QStringLiteral("AUTH OAUTHBEARER (kullanıcı adı ve oturum anahtarı)"), 235}};
}

} // namespace

const QList<SaslMechanism> &SaslMechanisms()
{
    static const QList<SaslMechanism> table{
        {"LOGIN", SaslSecret::Password, loginSteps, false, nullptr},
        {"PLAIN", SaslSecret::Password, plainSteps, true, nullptr},
        // A refused token takes a second round trip (the error challenge
        // and its answer), so these end their group.
        {"XOAUTH2", SaslSecret::BearerToken, xoauth2Steps, false, ""},
        // RFC 7628 section 3.2.3: the answer to the error is a lone ^A.
        {"OAUTHBEARER", SaslSecret::BearerToken, oauthBearerSteps, false, "AQ=="},
    };
    return table;
}

const SaslMechanism *ChooseSaslMechanism(const QStringList &offered, SaslSecret secret)
{
    for (const SaslMechanism &mechanism : SaslMechanisms()) {
        if (mechanism.secret == secret && offered.contains(QLatin1String(mechanism.name), Qt::CaseInsensitive))
            return &mechanism;
    }
    return nullptr;
}

QString SaslMechanismNames(SaslSecret secret)
{
    QStringList names;
    for (const SaslMechanism &mechanism : SaslMechanisms()) {
        if (mechanism.secret == secret)
            names << QLatin1String(mechanism.name);
    }
    return names.join(QStringLiteral(", "));
}

} // namespace orbek
