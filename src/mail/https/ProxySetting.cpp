#include "ProxySetting.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace orbek {

namespace {

// A service on this computer: what goes to it never needs a proxy, and
// through one a token request sent over plain http would cross the
// network readable.
bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// Qt 6.4 takes the address family of a request's connection from the
// proxy's address when that is one, and then finds no address of that
// family for a server written as an address of the other: a server at
// 192.0.2.7 through a proxy at [::1] failed with "Host  not found" before
// the proxy was ever asked. A server written as an address needs no name
// looked up by the proxy; without that capability Qt takes the family from
// the server's address.
QNetworkProxy forTarget(QNetworkProxy proxy, const QUrl &target)
{
    if (!QHostAddress(target.host()).isNull())
        proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    return proxy;
}

// no_proxy=* says no proxy for anything; Qt 6.4's own reading of the
// system's setting does not honour it.
bool noProxyForAnything()
{
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        if (qgetenv(name).trimmed() == "*")
            return true;
    }
    return false;
}

// A refused value is shown on the terminal and in a box: never with the
// password someone wrote into it.
QString withoutLogin(const QString &text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    // The last '@' of the whole value, so that a password holding an '@'
    // or a '/' is hidden whole.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < start)
        return text;
    return text.left(start) + QLatin1String("***") + text.mid(at);
}

} // namespace

bool ParseProxySetting(const QString &value, ProxySetting &setting, QString &problem)
{
    const QString text = value.trimmed();
    setting = ProxySetting();
    if (text.isEmpty())
        return true;
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        setting.kind = ProxySetting::Kind::None;
        return true;
    }
    const QUrl url(text, QUrl::StrictMode);
    const bool http = url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    if (!http || url.host().isEmpty() || url.port() <= 0 || !url.userInfo().isEmpty()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        problem = QStringLiteral("Proxy=%1 anlaşılmadı: boş (sistemin ayarı), none (vekil sunucusuz) ya da "
                                 "http://sunucu:port olmalı; kullanıcı adı ve parola yazılmaz")
                      .arg(withoutLogin(text));
        return false;
    }
    setting.kind = ProxySetting::Kind::Http;
    setting.host = url.host();
    setting.port = quint16(url.port());
    return true;
}

QNetworkProxy ProxyFor(const ProxySetting &setting, const QUrl &target)
{
    if (isLoopback(target))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    switch (setting.kind) {
    case ProxySetting::Kind::None: return QNetworkProxy(QNetworkProxy::NoProxy);
    case ProxySetting::Kind::Http:
        return forTarget(QNetworkProxy(QNetworkProxy::HttpProxy, setting.host, setting.port), target);
    case ProxySetting::Kind::System: break;
    }
    if (noProxyForAnything())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
    if (found.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // The program gives no proxy a login (the box for a 407 says so): not
    // even one written into https_proxy.
    QNetworkProxy proxy = found.first();
    proxy.setUser(QString());
    proxy.setPassword(QString());
    return forTarget(proxy, target);
}

QString ProxyDescription(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return QStringLiteral("doğrudan (vekil sunucusuz)");
    return QStringLiteral("vekil sunucu ") + ProxyAddress(proxy);
}

QString ProxyAddress(const QNetworkProxy &proxy)
{
    const QString scheme =
        proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5") : QStringLiteral("http");
    const QString host = proxy.hostName().contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + proxy.hostName() + QLatin1Char(']')
                             : proxy.hostName();
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(proxy.port());
}

QString ProxyRefusedText(const QNetworkProxy &proxy)
{
    return QStringLiteral("vekil sunucu (%1) giriş istedi: 407 Proxy Authentication Required. Program vekil "
                          "sunucuya kullanıcı adı ve parola vermez; ağ yöneticinizden bu bilgisayarın girişsiz "
                          "geçmesine izin vermesini isteyin ya da hesap dosyasında Proxy= ile başka bir yol seçin")
        .arg(ProxyAddress(proxy));
}

QString ProxyUnreachableText(const QNetworkProxy &proxy, const QString &cause)
{
    return QStringLiteral("vekil sunucu (%1) üzerinden bağlanılamadı: %2").arg(ProxyAddress(proxy), cause);
}

bool IsProxyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError: return true;
    default: return false;
    }
}

} // namespace orbek
