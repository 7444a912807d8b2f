#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace orbek {

// The client side of TLS for a server of the maker's: the server's
// certificate is verified (chain and host name), secure protocols only,
// against the system's trust store and, when the account names a CaFile,
// that file's certificates as well (`caFilePem`, read with the account).
// std::nullopt when caFilePem is given but holds no certificate.
std::optional<QSslConfiguration> VerifyingTlsConfiguration(const QByteArray &caFilePem);

// "CA dosyası okunamadı ya da sertifika içermiyor: <file>": why
// VerifyingTlsConfiguration gave nothing, for the caller's message.
QString CaFileWithoutCertificatesText(const QString &caFile);

} // namespace orbek
