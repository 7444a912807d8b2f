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

bool TokenService::start(const QString &mailbox, int expiresIn)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_secret = QStringLiteral("cs~%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString secretFile = m_dir.filePath(QStringLiteral("client-secret"));
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    if (!writeFile(secretFile, m_secret.toUtf8() + '\n')) {
        m_error = QStringLiteral("cannot write ") + secretFile;
        return false;
    }
    const HostResult made = RunHostCommand(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), HostPath(key), QStringLiteral("-out"), HostPath(caFile()), QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=orbek test token service"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!made.ok) {
        m_error = QString::fromUtf8(made.err);
        return false;
    }
    const QStringList args{QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/oauth/token-service.py"),
                           QStringLiteral("--client-id"),
                           clientId(),
                           QStringLiteral("--client-secret-file"),
                           HostPath(secretFile),
                           QStringLiteral("--mailbox"),
                           mailbox,
                           QStringLiteral("--tls-cert"),
                           HostPath(caFile()),
                           QStringLiteral("--tls-key"),
                           HostPath(key),
                           QStringLiteral("--expires-in"),
                           QString::number(expiresIn),
                           QStringLiteral("--log"),
                           HostPath(m_dir.filePath(QStringLiteral("service.log")))};
    m_port = m_server.startListening(QStringLiteral("python3"), args, m_error);
    return m_port != 0;
}

QUrl TokenService::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QString TokenService::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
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
