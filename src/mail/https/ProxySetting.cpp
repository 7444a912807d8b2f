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
                      .arg(text);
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
    case ProxySetting::Kind::Http: return QNetworkProxy(QNetworkProxy::HttpProxy, setting.host, setting.port);
    case ProxySetting::Kind::System: break;
    }
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
    return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
}

QString ProxyDescription(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return QStringLiteral("doğrudan (vekil sunucusuz)");
    return QStringLiteral("vekil sunucu http://%1:%2").arg(proxy.hostName()).arg(proxy.port());
}

QString ProxyAddress(const QNetworkProxy &proxy)
{
    return QStringLiteral("http://%1:%2").arg(proxy.hostName()).arg(proxy.port());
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

} // namespace orbek
