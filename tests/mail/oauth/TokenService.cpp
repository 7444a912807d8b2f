#include "TokenService.h"

#include <QFile>
#include <QRandomGenerator>

namespace orbek::test {

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

bool TokenService::start(const QString &mailbox, int expiresIn, Scheme scheme)
{
    m_scheme = scheme;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_secret = QStringLiteral("cs~%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString secretFile = m_dir.filePath(QStringLiteral("client-secret"));
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    QByteArray signingKey(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(signingKey.data()), signingKey.size() / 4);
    if (!writeFile(secretFile, m_secret.toUtf8() + '\n') || !writeFile(signingKeyFile(), signingKey.toBase64())) {
        m_error = QStringLiteral("cannot write into ") + m_dir.path();
        return false;
    }
    if (!MakeHostCertificate(caFile(), key, QStringLiteral("IP:127.0.0.1,DNS:") + hostName(), m_error))
        return false;
    QStringList args{QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/oauth/token-service.py"),
                     QStringLiteral("--client-id"),
                     clientId(),
                     QStringLiteral("--client-secret-file"),
                     HostPath(secretFile),
                     QStringLiteral("--mailbox"),
                     mailbox,
                     QStringLiteral("--expires-in"),
                     QString::number(expiresIn),
                     QStringLiteral("--signing-key-file"),
                     HostPath(signingKeyFile()),
                     QStringLiteral("--log"),
                     HostPath(m_dir.filePath(QStringLiteral("service.log")))};
    if (scheme == Scheme::Https)
        args << QStringLiteral("--tls-cert") << HostPath(caFile()) << QStringLiteral("--tls-key") << HostPath(key);
    m_port = m_server.startListening(QStringLiteral("python3"), args, m_error);
    return m_port != 0;
}

QUrl TokenService::url(const QString &path) const
{
    const QString scheme = m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path));
}

QUrl TokenService::namedUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://%1:%2%3").arg(hostName()).arg(m_port).arg(path));
}

QString TokenService::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TokenService::signingKeyFile() const
{
    return m_dir.filePath(QStringLiteral("signing-key"));
}

QStringList TokenService::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("service.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int TokenService::tokensIssued() const
{
    int issued = 0;
    for (const QString &line : log())
        issued += line.startsWith(QLatin1String("token ")) && line.endsWith(QLatin1String(" result=ok"));
    return issued;
}

} // namespace orbek::test
