#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkProxy>
#include <QString>

namespace orbek {

// What a TLS handshake with a service showed, for the account check.
struct TlsProbeResult
{
    bool connected = false;
    QString error;       // why not (Turkish), when !connected
    QString protocol;    // "TLS 1.3"
    QString cipher;      // "TLS_AES_256_GCM_SHA384"
    QString subject;     // of the service's certificate
    QString issuer;      // of the service's certificate
    QDateTime expiry;    // of the service's certificate
    QString verifiedFor; // the name the certificate was verified for
};

// Opens a TLS connection to host:port as the HTTPS requests would (the
// same trust list, through the same proxy; a web proxy is asked with
// CONNECT), looks at the session and closes it: nothing is sent inside.
// A proxy or service that never answers, or answers without end, ends it
// as a failure within timeoutMs, or once the program has grown by
// HttpsRequest::MaxHeaderGrowthBytes while waiting. Needs a
// QCoreApplication; runs a nested event loop.
TlsProbeResult ProbeTls(const QString &host, quint16 port, const QNetworkProxy &proxy, const QByteArray &caCertificates,
                        int timeoutMs = 30 * 1000);

} // namespace orbek
