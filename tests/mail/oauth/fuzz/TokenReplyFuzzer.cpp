// libFuzzer target for what a token service answers: the token reply
// itself, and the claims read from a token that is a JWT. The first byte
// picks the HTTP status of the reply; the rest is its body, and also the
// payload of a JWT built around it and, as it stands, a token.
//
// A reply is either refused (OAuthTokenError) or gives a token that an
// SMTP line can carry: printable ASCII without blanks, at most 16 KiB.
// Claims never hold a non-string role nor an expiry out of range.

#include "JwtClaims.h"
#include "OAuthToken.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "token reply fuzzer: %s\n", what);
    std::abort();
}

void checkClaims(const QString &token)
{
    const auto claims = ReadJwtClaims(token);
    if (claims && claims->expiry.isValid() && claims->expiry.date().year() > 5138)
        finding("an expiry beyond the range read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int status = data[0] % 2 == 0 ? 200 : 400 + data[0] % 100;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        const OAuthToken token = ParseTokenReply(status, body);
        if (token.accessToken.isEmpty() || token.accessToken.size() > 16 * 1024)
            finding("a token empty or longer than 16 KiB");
        for (QChar c : token.accessToken) {
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
                finding("a token an SMTP line cannot carry");
        }
        if (token.expiresInSeconds < 0)
            finding("a negative lifetime");
    } catch (const OAuthTokenError &) {
    }

    const QByteArray payload = body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    checkClaims(QStringLiteral("eyJhbGciOiJSUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2ln"));
    checkClaims(QString::fromLatin1(body));
    return 0;
}
