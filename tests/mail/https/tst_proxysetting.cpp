// Which proxy an HTTPS request takes under the account's Proxy= and the
// system's https_proxy / no_proxy, and how the texts name that proxy.
#include "HostCommand.h"
#include "ProxySetting.h"

#include <QScopeGuard>
#include <QtTest>

using namespace orbek;
using namespace orbek::test;

namespace {

ProxySetting parsed(const QString &value)
{
    ProxySetting setting;
    QString problem;
    if (!ParseProxySetting(value, setting, problem))
        qFatal("Proxy=%s refused: %s", qPrintable(value), qPrintable(problem));
    return setting;
}

// The system's proxy variables, as this test sets them, cleared again on
// the way out of the row.
class ProxyEnvironment
{
public:
    ~ProxyEnvironment()
    {
        for (const char *name : {"https_proxy", "http_proxy", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }
    void set(const char *name, const QString &value) { qputenv(name, value.toLocal8Bit()); }
};

QString describe(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy)
        return QStringLiteral("direct");
    return QStringLiteral("%1 %2:%3 user '%4' password '%5'")
        .arg(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http") : QStringLiteral("other"),
             proxy.hostName(), QString::number(proxy.port()), proxy.user(), proxy.password());
}

} // namespace

class TestProxySetting : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char *name : {"https_proxy", "http_proxy", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }

    // A service on this computer is reached directly whatever proxy is
    // set: through a proxy, a token request to a loopback URL would carry
    // the client secret in clear over the network.
    void proxyFor_data()
    {
        QTest::addColumn<QString>("proxySetting"); // Proxy=; empty: the system's
        QTest::addColumn<QString>("httpsProxy");   // the system's https_proxy and http_proxy
        QTest::addColumn<QString>("noProxy");      // the system's no_proxy
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString proxy = QStringLiteral("http://proxy.example:3128");
        const QString viaProxy = QStringLiteral("http proxy.example:3128 user '' password ''");
        const QString direct = QStringLiteral("direct");
        for (const QString &source : {QStringLiteral("Proxy="), QStringLiteral("https_proxy")}) {
            const QString setting = source == QLatin1String("Proxy=") ? proxy : QString();
            const QString env = source == QLatin1String("Proxy=") ? QString() : proxy;
            const QByteArray name = source.toLatin1();
            QTest::addRow("%s, http://127.0.0.1", name.constData())
                << setting << env << QString() << QStringLiteral("http://127.0.0.1:8080/token") << direct;
            QTest::addRow("%s, http://localhost", name.constData())
                << setting << env << QString() << QStringLiteral("http://localhost:8080/token") << direct;
            QTest::addRow("%s, http://[::1]", name.constData())
                << setting << env << QString() << QStringLiteral("http://[::1]:8080/token") << direct;
            QTest::addRow("%s, https://127.4.5.6", name.constData())
                << setting << env << QString() << QStringLiteral("https://127.4.5.6:8443/v1.0") << direct;
            QTest::addRow("%s, https://graph.microsoft.com", name.constData())
                << setting << env << QString() << QStringLiteral("https://graph.microsoft.com/v1.0") << viaProxy;
        }
    }
    void proxyFor()
    {
        QFETCH(QString, proxySetting);
        QFETCH(QString, httpsProxy);
        QFETCH(QString, noProxy);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        if (UnderWine() && proxySetting.isEmpty())
            QSKIP("Windows takes the system's proxy from its own settings, not from https_proxy");
        ProxyEnvironment env;
        if (!httpsProxy.isEmpty()) {
            env.set("https_proxy", httpsProxy);
            env.set("http_proxy", httpsProxy);
        }
        if (noProxy.startsWith(QLatin1String("NO_PROXY=")))
            env.set("NO_PROXY", noProxy.mid(9));
        else if (!noProxy.isEmpty())
            env.set("no_proxy", noProxy);
        QCOMPARE(describe(ProxyFor(parsed(proxySetting), QUrl(url))), expected);
    }
};

QTEST_GUILESS_MAIN(TestProxySetting)
#include "tst_proxysetting.moc"
