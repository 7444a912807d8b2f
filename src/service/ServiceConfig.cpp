/*
 * Reads the service's INI section into a ServiceConfig, or throws a ConfigError that names the
 * file, the key and the problem. ReadServiceConfig() refuses unknown keys first, then runs each
 * row of Keys over the file's value or the default, and last checks the TLS files as a pair.
 * config.file must be set before all of this, since errors and relative paths are built from it.
 * The mail account's section is checked separately by CheckMailAccountSection().
 */
#include "ServiceConfig.h"

#include "IniText.h"
#include "MailAccount.h"
#include "PrivateFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace orbek::service {

namespace {

const QString Section = QStringLiteral("OrderService");

// One row a key: its name, its default (null: none) and how its text is
// taken into the configuration. Every key the section may hold is here, so
// that a misspelt key is refused rather than silently left at its default.
struct KeyRow
{
    const char *name;
    // An empty default is still a value and goes to `take`; only null leads to the fallback in
    // ReadServiceConfig().
    const char *defaultValue;
    void (*take)(const QString &value, ServiceConfig &config, const QString &key);
};

[[noreturn]] void refuse(const ServiceConfig &config, const QString &key, const QString &problem)
{
    throw ConfigError(config.file, key, problem);
}

void takeListen(const QString &value, ServiceConfig &config, const QString &key)
{
    // The last colon parts host and port, so the colons inside a bracketed IPv6 address stay with
    // the host, which then loses its brackets.
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    QString host = value.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        refuse(config, key, QStringLiteral("IPv6 adresi köşeli ayraç içinde yazılır: [::1]:8080"));
    bool portOk = false;
    // Without a colon lastIndexOf() gives -1, and both left() and mid() return the whole text. A
    // bare "8080" would then read as a good port, which is why the check below also tests colon.
    const uint port = value.mid(colon + 1).toUInt(&portOk);
    // Port 0 lets the system choose; the port taken is logged.
    if (colon < 0 || !portOk || port > 65535)
        refuse(config, key, QStringLiteral("\"%1\" adres:port biçiminde değil").arg(value));
    if (QHostAddress(host).isNull())
        refuse(config, key, QStringLiteral("\"%1\" bir IP adresi değil").arg(host));
    config.listenHost = host;
    config.listenPort = static_cast<quint16>(port);
}

// Relative paths start at the configuration file's directory, not at the working directory. Empty
// stays empty, because it means "not set" and would otherwise become that directory.
QString absolutePath(const QString &value, const ServiceConfig &config)
{
    return value.isEmpty() ? value : QFileInfo(config.file).absoluteDir().absoluteFilePath(value);
}

void takeCertificate(const QString &value, ServiceConfig &config, const QString &)
{
    config.tlsCertificateFile = absolutePath(value, config);
}

void takeKey(const QString &value, ServiceConfig &config, const QString &)
{
    config.tlsKeyFile = absolutePath(value, config);
}

void takeSpool(const QString &value, ServiceConfig &config, const QString &key)
{
    if (value.isEmpty())
        refuse(config, key, QStringLiteral("boş; $STATE_DIRECTORY de yok, kuyruk dosyası yazılmalı"));
    config.spoolFile = absolutePath(value, config);
}

void takeProxies(const QString &value, ServiceConfig &config, const QString &key)
{
    // Commas become blanks and empty parts are skipped, so "a, b" and "a b" both give two items.
    const QStringList items =
        QString(value).replace(QLatin1Char(','), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        // An address without a prefix stands for that single host.
        QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(item);
        if (subnet.first.isNull())
            refuse(config, key, QStringLiteral("\"%1\" bir IP adresi ya da adres/önek değil").arg(item));
        config.trustedProxies += subnet;
    }
}

int positiveNumber(const QString &value, const ServiceConfig &config, const QString &key)
{
    bool ok = false;
    // toInt() also fails on trailing text and on numbers too large for an int, so "20x" and
    // "3000000000" are refused rather than cut short.
    const int number = value.toInt(&ok);
    if (!ok || number < 1)
        refuse(config, key, QStringLiteral("\"%1\" pozitif bir tam sayı değil").arg(value));
    return number;
}

const KeyRow Keys[] = {
    {"Listen", "127.0.0.1:8080", takeListen},
    {"TlsCertificateFile", "", takeCertificate},
    {"TlsKeyFile", "", takeKey},
    {"SpoolFile", nullptr, takeSpool}, // default: $STATE_DIRECTORY/orders.sqlite
    {"TrustedProxies", "", takeProxies},
    {"OrdersPerAddressPerHour", "20",
     [](const QString &v, ServiceConfig &c, const QString &k) { c.ordersPerAddressPerHour = positiveNumber(v, c, k); }},
    {"OrdersPerHour", "2000",
     [](const QString &v, ServiceConfig &c, const QString &k) { c.ordersPerHour = positiveNumber(v, c, k); }},
    {"MaxConnections", "10000",
     [](const QString &v, ServiceConfig &c, const QString &k) { c.maxConnections = positiveNumber(v, c, k); }},
};

// Trouble with the file itself is rethrown as a ConfigError without a key, so callers have one
// type to catch and line() prints just the file and the problem.
IniText readIni(const QString &file)
{
    try {
        return IniText::parse(ReadCheckedFile(file, QStringLiteral("Yapılandırma dosyası"), QString()).bytes);
    } catch (const PrivateFileError &e) {
        throw ConfigError(file, QString(), e.message());
    }
}

void refuseUnknownKeys(const IniText &ini, const ServiceConfig &config)
{
    for (const IniText::Key &key : ini.keys()) {
        // Keys of other sections are passed over, since the same file may serve other readers.
        if (key.section.compare(Section, Qt::CaseInsensitive) != 0)
            continue;
        bool known = false;
        for (const KeyRow &row : Keys)
            known = known || key.name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0;
        if (!known)
            refuse(config, key.name, QStringLiteral("bilinmeyen anahtar"));
    }
}

void checkTlsPair(const ServiceConfig &config)
{
    // The two sides differ when exactly one path is set. The error names the one that is missing:
    // a certificate without a key is reported under TlsKeyFile.
    if (config.tlsCertificateFile.isEmpty() != config.tlsKeyFile.isEmpty())
        refuse(config, QLatin1String(config.tlsKeyFile.isEmpty() ? "TlsKeyFile" : "TlsCertificateFile"),
               QStringLiteral("TlsCertificateFile ile TlsKeyFile birlikte yazılır"));
}

} // namespace

ConfigError::ConfigError(const QString &file_, const QString &key_, const QString &problem_)
    : std::runtime_error("configuration refused"), file(file_), key(key_), problem(problem_)
{}

// Gives "file: [OrderService] Listen: problem". A key that already begins with '[' is a section of
// its own, as CheckMailAccountSection() passes it, and gets no section in front.
QString ConfigError::line() const
{
    QString text = file + QLatin1String(": ");
    if (!key.isEmpty())
        text += (key.startsWith(QLatin1Char('[')) ? key : QLatin1Char('[') + Section + QLatin1String("] ") + key)
                + QLatin1String(": ");
    // One line an event, in the journal as on a terminal.
    return text + QString(problem).replace(QLatin1Char('\n'), QLatin1String("; "));
}

ServiceConfig ReadServiceConfig(const QString &file, const QString &stateDirectory)
{
    ServiceConfig config;
    config.file = QFileInfo(file).absoluteFilePath();
    const IniText ini = readIni(config.file);
    // Comes before any value is taken, so a misspelt key is reported as unknown and not as a
    // missing value of the key it was meant to be.
    refuseUnknownKeys(ini, config);
    for (const KeyRow &row : Keys) {
        const QString key = QLatin1String(row.name);
        std::optional<QString> value = ini.value(Section, key);
        if (!value && row.defaultValue)
            value = QLatin1String(row.defaultValue);
        // The directory may be a colon-separated list, of which the first is used: "/a:/b" gives
        // "/a/orders.sqlite". With no directory the value is empty, and takeSpool() refuses it.
        if (!value) // SpoolFile's default is where systemd keeps the state
            value = stateDirectory.isEmpty() ? QString()
                                             : QDir(stateDirectory.section(QLatin1Char(':'), 0, 0))
                                                   .absoluteFilePath(QStringLiteral("orders.sqlite"));
        // `value` is set on every path by now. Trimming here spares each row from dealing with
        // outer blanks.
        row.take(value->trimmed(), config, key);
    }
    // Has to wait until the loop is done, because either path may still be unset while the rows
    // are being taken.
    checkTlsPair(config);
    return config;
}

// The settings read are dropped; the call is made for its exceptions, so that a bad mail account
// shows up as a configuration error in the same form as the rest.
void CheckMailAccountSection(const QString &file)
{
    try {
        ReadMailAccountSettings(file);
    } catch (const AppException &e) {
        throw ConfigError(QFileInfo(file).absoluteFilePath(), QStringLiteral("[MailAccount]"), e.message());
    }
}

} // namespace orbek::service
