#include "GoogleService.h"

#include "PrivateTestFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

namespace orbek::test {

namespace {

constexpr int ControlTimeoutMs = 20000;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString keyName(TestKey key)
{
    return key == TestKey::ServiceAccount ? QStringLiteral("service-account-key.pem")
                                          : QStringLiteral("other-rsa-key.pem");
}

// The copy built in (google-service-keys in CMakeLists.txt).
QByteArray builtInPem(TestKey key)
{
    return readFile(QStringLiteral(":/test-keys/") + keyName(key));
}

} // namespace

QString GoogleService::keyPemFile(TestKey key)
{
    return QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/data/") + keyName(key);
}

bool GoogleService::start(const Options &options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString key = path(QStringLiteral("key.pem"));
    if (!MakeHostCertificate(caFile(), key, QStringLiteral("IP:127.0.0.1,DNS:") + hostName(), m_error))
        return false;
    QStringList args{QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/gmail/google-service.py"),
                     QStringLiteral("--public-key"),
                     keyPemFile(), // the sources are the host's files, under Wine too
                     QStringLiteral("--client-email"),
                     clientEmail(),
                     QStringLiteral("--mailbox"),
                     options.mailbox.isEmpty() ? mailbox() : options.mailbox,
                     QStringLiteral("--token-host"),
                     hostName(),
                     QStringLiteral("--token-host"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--tls-cert"),
                     HostPath(caFile()),
                     QStringLiteral("--tls-key"),
                     HostPath(key),
                     QStringLiteral("--store"),
                     HostPath(path(QStringLiteral("messages"))),
                     QStringLiteral("--log"),
                     HostPath(path(QStringLiteral("service.log"))),
                     QStringLiteral("--clock-offset"),
                     QString::number(options.clockOffsetSeconds)};
    if (options.delegationLacksScope)
        args << QStringLiteral("--delegation-lacks-scope");
    m_port = m_server.startListening(QStringLiteral("python3"), args, m_error);
    return m_port != 0;
}

QUrl GoogleService::tokenUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://%1:%2%3").arg(hostName()).arg(m_port).arg(path));
}

QUrl GoogleService::loopbackTokenUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QUrl GoogleService::apiUrl() const
{
    return QUrl(QStringLiteral("https://%1:%2").arg(hostName()).arg(m_port));
}

QUrl GoogleService::loopbackApiUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

QString GoogleService::caFile() const
{
    return path(QStringLiteral("ca.pem"));
}

// One request on a connection of its own, straight to the service: the
// control request is no part of what a test's client sends or a proxy sees.
bool GoogleService::setFaults(const QStringList &kinds)
{
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration tls = socket.sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(caFile(), QSsl::Pem));
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForEncrypted(ControlTimeoutMs)) {
        m_error = QStringLiteral("control request: ") + socket.errorString();
        return false;
    }
    const QByteArray body = kinds.join(QLatin1Char('\n')).toUtf8();
    socket.write("POST /control/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    while (socket.waitForReadyRead(ControlTimeoutMs))
        reply += socket.readAll();
    reply += socket.readAll();
    if (!reply.startsWith("HTTP/1.1 204 ")) {
        m_error = QStringLiteral("control request refused: ") + QString::fromUtf8(reply);
        return false;
    }
    return true;
}

QList<QByteArray> GoogleService::messages() const
{
    const QDir dir(path(QStringLiteral("messages")));
    QList<QByteArray> result;
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        result.append(readFile(dir.filePath(name)));
    return result;
}

int GoogleService::tokensIssued() const
{
    int issued = 0;
    for (const QString &line : log())
        issued += line.startsWith(QLatin1String("token ")) && line.endsWith(QLatin1String(" result=ok"));
    return issued;
}

QStringList GoogleService::log() const
{
    return QString::fromUtf8(readFile(path(QStringLiteral("service.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray ServiceAccountKeyJson(const QUrl &tokenUri, TestKey key)
{
    const QString email = GoogleService::clientEmail();
    const QJsonObject json{
        {QStringLiteral("type"), QStringLiteral("service_account")},
        {QStringLiteral("project_id"), GoogleService::projectId()},
        {QStringLiteral("private_key_id"), QStringLiteral("5e8a0c3f2b7d4e19a6c0f3b8d2e7a9c4b1f06d35")},
        {QStringLiteral("private_key"), QString::fromLatin1(builtInPem(key))},
        {QStringLiteral("client_email"), email},
        {QStringLiteral("client_id"), GoogleService::clientId()},
        {QStringLiteral("auth_uri"), QStringLiteral("https://accounts.google.com/o/oauth2/auth")},
        {QStringLiteral("token_uri"), tokenUri.toString()},
        {QStringLiteral("auth_provider_x509_cert_url"), QStringLiteral("https://www.googleapis.com/oauth2/v1/certs")},
        {QStringLiteral("client_x509_cert_url"), QStringLiteral("https://www.googleapis.com/robot/v1/metadata/x509/")
                                                     + QString::fromLatin1(QUrl::toPercentEncoding(email))},
        {QStringLiteral("universe_domain"), QStringLiteral("googleapis.com")},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

QString WriteServiceAccountKeyFile(const QString &path, const QUrl &tokenUri, TestKey key)
{
    if (builtInPem(key).isEmpty())
        return QStringLiteral("no built-in ") + keyName(key);
    return WritePrivateFile(path, ServiceAccountKeyJson(tokenUri, key));
}

QString WriteReadableServiceAccountKeyFile(const QString &path, const QUrl &tokenUri, TestKey key)
{
    if (builtInPem(key).isEmpty())
        return QStringLiteral("no built-in ") + keyName(key);
    QFile f(path);
    const QByteArray json = ServiceAccountKeyJson(tokenUri, key);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(json) != json.size())
        return QStringLiteral("cannot write ") + path;
    f.close();
    const auto everyoneReads = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!f.setPermissions(everyoneReads))
        return QStringLiteral("cannot open ") + path + QStringLiteral(" to others");
    return QString();
}

} // namespace orbek::test
