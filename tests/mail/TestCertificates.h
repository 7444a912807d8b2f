#pragma once

#include <QString>

namespace orbek::test {

// A private CA and a server certificate for localhost and 127.0.0.1 signed
// by it (EC P-256, two days), made with the openssl command in dir:
// ca.pem, server.pem, server-key.pem (and the CA's key and request beside).
// Returns false and why in error when openssl failed.
bool MakeTestCertificates(const QString &dir, QString &error);

// A server certificate for localhost and 127.0.0.1 signed by an existing CA
// (its certificate and key, PEM), made the same way: server.pem and
// server-key.pem in dir.
bool MakeServerCertificate(const QString &dir, const QString &caCert, const QString &caKey, QString &error);

} // namespace orbek::test
