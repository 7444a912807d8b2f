#include "TlsProbe.h"

#include "HttpsRequest.h"
#include "ProcessMemory.h"
#include "ProxySetting.h"
#include "TrustedCertificates.h"

#include <QEventLoop>
#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>

namespace orbek {

namespace {

QString protocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_3: return QStringLiteral("TLS 1.3");
    case QSsl::TlsV1_2: return QStringLiteral("TLS 1.2");
    default: return QStringLiteral("TLS (eski bir sürüm)");
    }
}

QString probeSeconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

TlsProbeResult ProbeTls(const QString &host, quint16 port, const QNetworkProxy &proxy, const QByteArray &caCertificates,
                        int timeoutMs)
{
    TlsProbeResult result;
    const std::optional<QSslConfiguration> tls = VerifyingTlsConfiguration(caCertificates);
    if (!tls) {
        result.error = QStringLiteral("CA dosyası okunamadı ya da sertifika içermiyor");
        return result;
    }
    QSslSocket socket;
    socket.setSslConfiguration(*tls);
    socket.setProxy(proxy);
    // The socket's own buffer stays small; what Qt's proxy engine gathers
    // of an endless CONNECT answer is watched below.
    socket.setReadBufferSize(64 * 1024);

    QEventLoop loop;
    QString failure;
    QStringList sslErrors;
    const auto fail = [&](const QString &text) {
        if (failure.isEmpty())
            failure = text;
        loop.quit();
    };
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [&](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            sslErrors << e.errorString();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::ProxyAuthenticationRequiredError)
            fail(ProxyRefusedText(proxy));
        else if (IsProxyError(error))
            fail(ProxyUnreachableText(proxy, socket.errorString()));
        else if (!sslErrors.isEmpty())
            fail(QStringLiteral("sertifika doğrulanamadı: ") + sslErrors.join(QStringLiteral("; ")));
        else
            fail(socket.errorString());
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        fail(QStringLiteral("%1 saniye içinde bağlantı kurulamadı").arg(probeSeconds(timeoutMs)));
    });
    const qint64 memoryAtStart = ProcessMemoryInUse();
    QTimer memoryWatch;
    QObject::connect(&memoryWatch, &QTimer::timeout, &loop, [&] {
        if (memoryAtStart > 0 && ProcessMemoryInUse() - memoryAtStart > HttpsRequest::MaxHeaderGrowthBytes)
            fail(QStringLiteral("yanıt bitmiyor; bu bir vekil sunucu ya da Microsoft Graph yanıtı değil"));
    });
    deadline.start(timeoutMs);
    memoryWatch.start(HttpsRequest::MemoryWatchIntervalMs);
    socket.connectToHostEncrypted(host, port);
    loop.exec();

    if (failure.isEmpty() && socket.isEncrypted()) {
        result.connected = true;
        result.protocol = protocolName(socket.sessionProtocol());
        result.cipher = socket.sessionCipher().name();
        const QSslCertificate certificate = socket.peerCertificate();
        result.subject = certificate.subjectDisplayName();
        result.issuer = certificate.issuerDisplayName();
        result.expiry = certificate.expiryDate();
        result.verifiedFor = socket.peerVerifyName().isEmpty() ? host : socket.peerVerifyName();
        socket.disconnectFromHost();
    } else {
        result.error = failure.isEmpty() ? socket.errorString() : failure;
        socket.abort();
    }
    return result;
}

} // namespace orbek
