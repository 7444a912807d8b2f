// Which proxy an HTTPS request takes under the account's Proxy= and the
// system's https_proxy / no_proxy, and how the texts name that proxy.
#include "HostCommand.h"
#include "HttpsRequest.h"
#include "ProxySetting.h"

#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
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
        // The system's proxy gives its login to nobody: the box for a 407
        // says the program gives the proxy none.
        QTest::newRow("https_proxy with a user and password")
            << QString() << QStringLiteral("http://user:pass@proxy.example:3128") << QString()
            << QStringLiteral("https://graph.microsoft.com/v1.0") << viaProxy;
        QTest::newRow("no_proxy=*") << QString() << proxy << QStringLiteral("*")
                                    << QStringLiteral("https://graph.microsoft.com/v1.0") << direct;
        QTest::newRow("NO_PROXY=*") << QString() << proxy << QStringLiteral("NO_PROXY=*")
                                    << QStringLiteral("https://graph.microsoft.com/v1.0") << direct;
    }
    void proxyFor()
    {
        QFETCH(QString, proxySetting);
        QFETCH(QString, httpsProxy);
        QFETCH(QString, noProxy);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        if (UnderWine() && proxySetting.isEmpty())
            QSKIP("Windows takes the system's proxy from its own settings, not from "
                  "https_proxy");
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

    // A refused Proxy= value is shown on the terminal and in a box: never
    // with the password written in it.
    void refusedValueHidesItsLogin()
    {
        ProxySetting setting;
        QString problem;
        QVERIFY(!ParseProxySetting(QStringLiteral("http://user:S3cret@proxy.example:3128"), setting, problem));
        QVERIFY2(!problem.contains(QLatin1String("S3cret")), qPrintable(problem));
        QVERIFY2(!problem.contains(QLatin1String("user:")), qPrintable(problem));
        QCOMPARE(problem, QStringLiteral("Proxy=http://***@proxy.example:3128 anlaşılmadı: "
                                         "boş (sistemin ayarı), none "
                                         "(vekil sunucusuz) ya da http://sunucu:port "
                                         "olmalı; kullanıcı adı ve "
                                         "parola yazılmaz"));
    }

    // Each proxy named by its own kind and an address that can be typed
    // back into Proxy= or https_proxy.
    void texts_data()
    {
        QTest::addColumn<QNetworkProxy>("proxy");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("description");
        QTest::newRow("http") << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128)
                              << QStringLiteral("http://proxy.example:3128")
                              << QStringLiteral("vekil sunucu http://proxy.example:3128");
        QTest::newRow("SOCKS5") << QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("proxy.example"), 1080)
                                << QStringLiteral("socks5://proxy.example:1080")
                                << QStringLiteral("vekil sunucu socks5://proxy.example:1080");
        QTest::newRow("http on IPv6") << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("::1"), 3128)
                                      << QStringLiteral("http://[::1]:3128")
                                      << QStringLiteral("vekil sunucu http://[::1]:3128");
        QTest::newRow("IPv6 from Proxy=")
            << ProxyFor(parsed(QStringLiteral("http://[::1]:3128")),
                        QUrl(QStringLiteral("https://graph.microsoft.com/")))
            << QStringLiteral("http://[::1]:3128") << QStringLiteral("vekil sunucu http://[::1]:3128");
    }
    void texts()
    {
        QFETCH(QNetworkProxy, proxy);
        QFETCH(QString, address);
        QFETCH(QString, description);
        QCOMPARE(ProxyAddress(proxy), address);
        QCOMPARE(ProxyDescription(proxy), description);
    }

    // A proxy on an IPv6 address is reached, also for a server written as
    // an IPv4 address: a listener there sees the request's CONNECT (and
    // refuses it; how the request then fails is not this row's).
    void ipv6ProxyReached_data()
    {
        QTest::addColumn<bool>("system");
        QTest::newRow("Proxy=http://[::1]:port") << false;
        QTest::newRow("https_proxy=http://[::1]:port") << true;
    }
    void ipv6ProxyReached()
    {
        QFETCH(bool, system);
        if (system && UnderWine())
            QSKIP("Windows takes the system's proxy from its own settings, not from "
                  "https_proxy");
        QTcpServer listener;
        if (!listener.listen(QHostAddress::LocalHostIPv6))
            QSKIP("this computer has no IPv6 loopback");
        int connections = 0;
        QByteArray firstLine;
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = listener.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [&firstLine, socket] {
                    if (!socket->canReadLine())
                        return;
                    if (firstLine.isEmpty())
                        firstLine = socket->readLine().trimmed();
                    socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: "
                                  "0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        const QString proxy = QStringLiteral("http://[::1]:%1").arg(listener.serverPort());
        ProxyEnvironment env;
        if (system)
            env.set("https_proxy", proxy);
        const QUrl target(QStringLiteral("https://192.0.2.7/v1.0/sendMail"));
        HttpsRequest request;
        HttpsLimits limits;
        limits.timeoutMs = limits.headersDeadlineMs = 20 * 1000;
        request.setLimits(limits);
        request.setProxy(ProxyFor(system ? ProxySetting() : parsed(proxy), target));
        request.post(QNetworkRequest(target), QByteArray("{}"));
        QVERIFY(connections > 0); // Qt may try the refused tunnel once more
        QCOMPARE(firstLine, QByteArray("CONNECT 192.0.2.7:443 HTTP/1.1"));
    }
};

QTEST_GUILESS_MAIN(TestProxySetting)
#include "tst_proxysetting.moc"
