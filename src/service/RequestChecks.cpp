/*
 * Decides from a request's headers and peer whether its key and content type are acceptable and
 * which address it counts for. Addresses are brought to one form by plain() before they are
 * compared, so that a subnet written as IPv4 also matches an IPv4 peer seen over IPv6.
 * ClientAddress() supplies the address that MayReadMetrics() then judges.
 */
#include "RequestChecks.h"

#include <QByteArray>
#include <QList>

namespace orbek::service {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Folds only A to Z, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

// What a client's own address can be: not "any" (which "::" is too, once
// read as IPv4), nor an address that names a group of hosts.
bool isHostAddress(const QHostAddress &address)
{
    return !address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4)
           && address != QHostAddress(QHostAddress::AnyIPv6) && !address.isMulticast() && !address.isBroadcast();
}

} // namespace

bool IsValidIdempotencyKey(std::string_view key)
{
    if (key.empty() || key.size() > 255)
        return false;
    for (const char c : key) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative, below
        // 0x21, or above 0x7E.
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

bool IsJsonContentType(std::string_view contentType)
{
    const size_t semicolon = contentType.find(';');
    if (!equalsNoCase(trimmed(contentType.substr(0, semicolon)), "application/json"))
        return false;
    if (semicolon == std::string_view::npos)
        return true;
    // Everything after the first semicolon is taken as one parameter. "application/json;" fails
    // for want of a '=', and a second parameter ends up in the charset's value and fails the
    // comparison.
    std::string_view parameter = trimmed(contentType.substr(semicolon + 1));
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !equalsNoCase(trimmed(parameter.substr(0, equals)), "charset"))
        return false;
    std::string_view charset = trimmed(parameter.substr(equals + 1));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
        charset = charset.substr(1, charset.size() - 2);
    return equalsNoCase(charset, "utf-8");
}

bool IsInSubnets(const QHostAddress &address, const Subnets &subnets)
{
    const QHostAddress a = plain(address);
    for (const auto &subnet : subnets) {
        if (a.isInSubnet(subnet))
            return true;
    }
    return false;
}

QHostAddress ClientAddress(const QHostAddress &peer, std::string_view forwardedFor, const Subnets &trusted)
{
    QHostAddress client = plain(peer);
    if (!IsInSubnets(client, trusted))
        return client;
    // An empty header splits into one empty item, which is no address, so the loop stops at once
    // and the peer itself is the client.
    const QList<QByteArray> hops = QByteArray(forwardedFor.data(), qsizetype(forwardedFor.size())).split(',');
    // Read from the right, nearest hop first. For "C, A, B" with B trusted and A not, client
    // becomes B, then A, and the loop ends; C is never read. If all three are trusted, C is the
    // result.
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const QHostAddress named = plain(QHostAddress(QString::fromLatin1(hop->trimmed())));
        // A hop that is not a host's address ends the chain we can believe:
        // the last believable address is the one that sent it to us.
        if (!isHostAddress(named))
            break;
        client = named;
        if (!IsInSubnets(client, trusted))
            break;
    }
    return client;
}

bool MayReadMetrics(const QHostAddress &client, const Subnets &trusted)
{
    // isLoopback() gets the plain form, so that IPv4 loopback seen over an IPv6 socket counts too;
    // IsInSubnets() converts for itself.
    return plain(client).isLoopback() || IsInSubnets(client, trusted);
}

} // namespace orbek::service
