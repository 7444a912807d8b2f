#pragma once

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

namespace orbek {

// Which web proxy the HTTPS requests go through, as the account's
// `Proxy=` says it: empty for the system's own configuration (Windows'
// settings; on Linux https_proxy, http_proxy and no_proxy), "none" for a
// direct connection, or "http://host:port" for that proxy. The SMTP road
// never takes a proxy.
struct ProxySetting
{
    enum class Kind { System, None, Http };
    Kind kind = Kind::System;
    QString host; // Http only
    quint16 port = 0;
};

// Reads a `Proxy=` value. Returns false with `problem` (Turkish) set when
// the value is none of the three forms; a proxy address carries no user
// or password (a login the proxy asks for is the system's to give), and
// the problem shows none that was written ("http://***@host:port").
bool ParseProxySetting(const QString &value, ProxySetting &setting, QString &problem);

// The proxy a request to `target` goes through under this setting; for
// the system's configuration, what Qt reads from the system for that URL,
// without the user and password it may carry (the program gives a proxy
// none), and none at all under no_proxy=*. A target on this computer
// (localhost, 127/8, ::1) is always reached directly.
QNetworkProxy ProxyFor(const ProxySetting &setting, const QUrl &target);

// "doğrudan (vekil sunucusuz)" or "vekil sunucu " and its address: for
// the account check and the boxes.
QString ProxyDescription(const QNetworkProxy &proxy);

// "http://host:port", "http://[::1]:port" or "socks5://host:port" of a
// proxy, for the texts that name it.
QString ProxyAddress(const QNetworkProxy &proxy);

// Why an HTTPS request through `proxy` got no reply (Turkish, beginning
// in lower case: it follows a request's own words). The proxy asked for a
// login (407) that was not given: the program gives none of its own.
QString ProxyRefusedText(const QNetworkProxy &proxy);
// The proxy could not be reached, or would not open the way (Qt's words in
// `cause`).
QString ProxyUnreachableText(const QNetworkProxy &proxy, const QString &cause);

// Whether a socket's error is the proxy's: it asked for a login, refused,
// closed, timed out, could not be found or spoke no proxy protocol.
bool IsProxyError(QAbstractSocket::SocketError error);

} // namespace orbek
