#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <stdexcept>

namespace orbek::service {

// Where the configuration is read when --config is not given.
inline constexpr char DefaultConfigFile[] = "/etc/orbek/order-service.ini";

// [OrderService] of the configuration file, checked.
struct ServiceConfig
{
    QString file;       // the configuration file, absolute
    QString listenHost; // an address literal (IPv6 without brackets)
    quint16 listenPort = 8080;
    QString tlsCertificateFile; // both empty: plain HTTP
    QString tlsKeyFile;
    QString spoolFile;
    QList<QPair<QHostAddress, int>> trustedProxies; // address and prefix length
    int ordersPerAddressPerHour = 20;
    int ordersPerHour = 2000;
    int maxConnections = 10000;

    bool usesTls() const { return !tlsCertificateFile.isEmpty(); }
};

// A configuration that does not hold: the key (empty when the file as a
// whole is at fault) and the file, for the one line the program prints.
class ConfigError : public std::runtime_error
{
public:
    ConfigError(const QString &file, const QString &key, const QString &problem);

    QString file;
    QString key;
    QString problem;
    // "FILE: [Section] Key: problem", on one line.
    QString line() const;
};

// Reads and checks [OrderService] of `file`. `stateDirectory` stands in for
// $STATE_DIRECTORY (systemd's StateDirectory=; the first of several).
// Throws ConfigError.
ServiceConfig ReadServiceConfig(const QString &file, const QString &stateDirectory);

// Checks [MailAccount] of the same file the way orbek reads it (the secret
// is the delivery's, not read here). Throws ConfigError.
void CheckMailAccountSection(const QString &file);

} // namespace orbek::service
