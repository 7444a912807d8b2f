#include "TrustedCertificates.h"

#include <QSslCertificate>
#include <QSslSocket>

namespace orbek {

namespace {

// Read once a run: Qt reads every file of the store each time it is asked
// (about 0.2 s on Linux, seconds in the sanitizer build).
const QList<QSslCertificate> &systemRoots()
{
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    return roots;
}

} // namespace

std::optional<QSslConfiguration> VerifyingTlsConfiguration(const QByteArray &caFilePem)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    if (caFilePem.isEmpty()) {
        // Qt's own default: the system's store, its roots looked up as
        // needed (on Windows also those the system fetches on demand).
        return config;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(caFilePem, QSsl::Pem);
    if (extra.isEmpty())
        return std::nullopt;
    // The list is built whole: Qt's addCaCertificates() would switch off
    // the on-demand loading of the system's roots on Linux, and a CaFile
    // for a private mail server would then fail every public certificate.
    config.setCaCertificates(systemRoots() + extra);
    return config;
}

QString CaFileWithoutCertificatesText(const QString &caFile)
{
    return QStringLiteral("CA dosyası okunamadı ya da sertifika içermiyor: ") + caFile;
}

} // namespace orbek
