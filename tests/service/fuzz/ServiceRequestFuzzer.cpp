// libFuzzer target for the request's header checks: the Idempotency-Key,
// the Content-Type and X-Forwarded-For read against the trusted proxies.
// The input is split at its first two NUL bytes into a key, a content
// type and a forwarded-for value; the answers are compared with models
// written out from the rules.

#include "RequestChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace orbek::service;

namespace {

// abort() is what makes libFuzzer report the input as a crash, so a broken rule shows up like a
// memory fault does.
[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "service-request fuzzer: %s\n", what);
    std::abort();
}

// The rule written out independently: 1 to 255 bytes, each from 0x21 to 0x7e. Space, tab and DEL
// are refused, and so is a byte such as 0xC3.
bool keyModel(std::string_view key)
{
    if (key.size() < 1 || key.size() > 255)
        return false;
    for (unsigned char c : key) {
        if (c <= ' ' || c >= 0x7f)
            return false;
    }
    return true;
}

// Cuts the part before the first NUL off `input`. "a\0b\0c" gives "a", then "b", and leaves "c";
// without a NUL the whole input is the part and later parts are empty.
std::string_view nextPart(std::string_view &input)
{
    const size_t nul = input.find('\0');
    const std::string_view part = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    return part;
}

void checkClient(std::string_view forwardedFor)
{
    const Subnets trusted{QHostAddress::parseSubnet(QStringLiteral("127.0.0.1")),
                          QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8"))};
    // Lies in neither trusted subnet, so whatever the header says, the answer must be this address
    // itself.
    const QHostAddress stranger(QStringLiteral("198.51.100.7"));
    if (ClientAddress(stranger, forwardedFor, trusted) != stranger)
        finding("a stranger's X-Forwarded-For was believed");
    const QHostAddress client = ClientAddress(QHostAddress(QStringLiteral("127.0.0.1")), forwardedFor, trusted);
    if (client.isNull())
        finding("no client address");
    if (client != QHostAddress(QStringLiteral("127.0.0.1"))) {
        bool named = false;
        for (const QByteArray &hop : QByteArray(forwardedFor.data(), qsizetype(forwardedFor.size())).split(','))
            named = named
                    || QHostAddress(QString::fromLatin1(hop.trimmed()))
                           .isEqual(client, QHostAddress::ConvertV4MappedToIPv4);
        if (!named)
            finding("a client the header does not name");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::string_view key = nextPart(input);
    const std::string_view contentType = nextPart(input);
    const std::string_view forwardedFor = input;

    if (IsValidIdempotencyKey(key) != keyModel(key))
        finding("Idempotency-Key judged against the rule");
    // Checked in one direction only: "; charset=utf-8" has nothing before the semicolon, so a yes
    // is a finding, while a no is not examined.
    if (IsJsonContentType(contentType)) {
        const std::string_view head = contentType.substr(0, contentType.find(';'));
        if (head.find_first_not_of(" \t") == std::string_view::npos)
            finding("an empty media type taken for JSON");
    }
    checkClient(forwardedFor);
    return 0;
}
