#include "ApiTlsCheck.h"

#include "TlsProbe.h"

namespace orbek {

QString CheckApiTls(const QUrl &url, const ProxySetting &proxySetting, const QByteArray &caCertificates,
                    const QString &toName, const QString &urlSetting, const std::function<void(const QString &)> &say)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        say(QStringLiteral("TLS: yok (%1 bu bilgisayardaki bir hizmete şifresiz http)").arg(urlSetting));
        return QString();
    }
    const QNetworkProxy proxy = ProxyFor(proxySetting, url);
    const quint16 port = quint16(url.port(443));
    say(QStringLiteral("Bağlantı: %1 port %2, %3").arg(url.host()).arg(port).arg(ProxyDescription(proxy)));
    const TlsProbeResult tls = ProbeTls(url.host(), port, proxy, caCertificates);
    if (!tls.connected)
        return QStringLiteral("%1 (%2) TLS bağlantısı kurulamadı: %3").arg(toName, url.host(), tls.error);
    say(QStringLiteral("TLS: %1, %2; %3").arg(tls.protocol, tls.cipher, ProxyDescription(proxy)));
    say(QStringLiteral("Sertifika: %1; veren: %2; geçerlilik sonu: %3")
            .arg(tls.subject, tls.issuer, tls.expiry.toUTC().toString(Qt::ISODate)));
    say(QStringLiteral("Doğrulama: başarılı (%1 için, güvenilen sertifika yetkilisiyle)").arg(tls.verifiedFor));
    return QString();
}

} // namespace orbek
