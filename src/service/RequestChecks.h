#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>

#include <string_view>

namespace orbek::service {

using Subnets = QList<QPair<QHostAddress, int>>;

// An Idempotency-Key: 1 to 255 visible ASCII characters (0x21..0x7E).
bool IsValidIdempotencyKey(std::string_view key);

// "application/json", in any case, with no parameter but a UTF-8 charset:
// JSON is UTF-8 (RFC 8259), and a body in another charset would be read
// wrongly rather than refused.
bool IsJsonContentType(std::string_view contentType);

// The address a peer's request counts for. A peer in `trusted` (a proxy in
// front of the service) names the client in X-Forwarded-For: the rightmost
// address there that is not itself a trusted proxy, since each proxy
// appends the address it got the request from and only ours are to be
// believed. Any other peer's X-Forwarded-For is ignored. IPv4 peers seen
// through an IPv6 socket count as IPv4.
QHostAddress ClientAddress(const QHostAddress &peer, std::string_view forwardedFor, const Subnets &trusted);

bool IsInSubnets(const QHostAddress &address, const Subnets &subnets);

// /metrics is for the maker's own monitoring: the client (as ClientAddress
// gives it) must be loopback or a trusted proxy.
bool MayReadMetrics(const QHostAddress &client, const Subnets &trusted);

} // namespace orbek::service
