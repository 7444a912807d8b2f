#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace orbek::test {

namespace {

bool runOpenssl(const QStringList &args, QString &error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QStringLiteral("openssl ") + args.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + p.errorString()
                + QLatin1Char('\n') + QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

const QStringList EcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

bool MakeTestCertificates(const QString &dirPath, QString &error)
{
    const QDir dir(dirPath);
    const QString caKey = dir.filePath(QStringLiteral("ca-key.pem"));
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    if (!runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")}
                        << EcKey
                        << QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), ca,
                                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                       QStringLiteral("/CN=orbek test CA %1")
                                           .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')),
                                       QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                       QStringLiteral("-addext"),
                                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    error))
        return false;
    return MakeServerCertificate(dirPath, ca, caKey, error);
}

bool MakeServerCertificate(const QString &dirPath, const QString &caCert, const QString &caKey, QString &error)
{
    const QDir dir(dirPath);
    const QString key = dir.filePath(QStringLiteral("server-key.pem"));
    const QString csr = dir.filePath(QStringLiteral("server.csr"));
    const QString ext = dir.filePath(QStringLiteral("server-ext.cnf"));
    if (!runOpenssl(QStringList{QStringLiteral("req")}
                        << EcKey
                        << QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                       QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                    error))
        return false;
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write ") + ext;
        return false;
    }
    extFile.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
    extFile.close();
    return runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                       QStringLiteral("-CA"), caCert, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAserial"),
                       dir.filePath(QStringLiteral("ca.srl")), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-out"), dir.filePath(QStringLiteral("server.pem")), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-extfile"), ext},
                      error);
}

} // namespace orbek::test
