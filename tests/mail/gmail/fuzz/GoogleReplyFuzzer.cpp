// libFuzzer target for what Google hands the Gmail road: a service
// account's JSON key file, the token service's reply, the Gmail API's
// error body and its answer to a send. The first byte picks the reader
// (and the HTTP status of a token reply); the rest is the input.
//
// A key file is refused (ServiceAccountKeyError) or has an issuer, a PEM
// private key and a token URI that is https or plain http to this computer.
// Texts for a box hold no control characters and no more than 500 of them;
// a sent message's id is printable ASCII.

#include "GmailReply.h"
#include "OAuthToken.h"
#include "SecretForms.h"
#include "ServiceAccountKey.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "Google reply fuzzer: %s\n", what);
    std::abort();
}

void checkBoxText(const QString &text)
{
    if (text.size() > 500)
        finding("a box text longer than 500 characters");
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            finding("a control character in a box text");
    }
}

void checkKey(const QByteArray &json)
{
    try {
        ServiceAccountKey key = ParseServiceAccountKey(json, QStringLiteral("anahtar.json"));
        if (!key.clientEmail.contains(QLatin1Char('@')))
            finding("an issuer that is no address");
        if (!key.privateKeyPem.trimmed().startsWith("-----BEGIN "))
            finding("a private key that is no PEM");
        const QString scheme = key.tokenUri.scheme().toLower();
        const bool loopback =
            key.tokenUri.host() == QLatin1String("localhost") || QHostAddress(key.tokenUri.host()).isLoopback();
        if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback))
            finding("a token URI that would carry the assertion in clear");
        key.wipe();
    } catch (const ServiceAccountKeyError &e) {
        if (e.message().contains(QLatin1String("PRIVATE KEY")))
            finding("a refusal quoting key material");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: checkKey(input); break;
    case 1: try { ParseTokenReply(data[0] % 8 == 1 ? 200 : 400, input);
        } catch (const OAuthTokenError &e) {
            checkBoxText(e.serviceError());
            checkBoxText(e.serviceDescription());
        }
        break;
    case 2: {
        const GoogleApiError error = ParseGoogleApiError(input, SecretForms());
        checkBoxText(error.status);
        checkBoxText(error.message);
        break;
    }
    default:
        for (QChar c : ParseGmailSentId(input)) {
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
                finding("a message id that is not printable ASCII");
        }
    }
    return 0;
}
