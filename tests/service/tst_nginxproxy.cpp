// orbek-order-service behind Debian's nginx, set up as the README tells a
// maker: only the proxy's X-Forwarded-For names the client.

#include "NginxProxy.h"
#include "ServiceProcess.h"
#include "Spool.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orbek::test;
using orbek::service::Spool;

namespace nginxtest {

// nginx connects to the service from this address, the one it trusts; a
// program on the server that posts to the service itself comes from
// 127.0.0.1.
const QString ProxyAddress = QStringLiteral("127.0.0.2");

QByteArray orderBody()
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("referenceNumber"), QStringLiteral("12345")},
                             {QStringLiteral("programs"), QStringLiteral("ZEV Muhasebe")},
                             {QStringLiteral("name"), QStringLiteral("Ayşe Yılmaz")},
                             {QStringLiteral("landline"), QStringLiteral("0212 1234567")},
                             {QStringLiteral("mobile"), QStringLiteral("0532 1234567")},
                             {QStringLiteral("fax"), QStringLiteral("            ")},
                             {QStringLiteral("email"), QStringLiteral("ayse@example.com")},
                         })
        .toJson(QJsonDocument::Compact);
}

} // namespace nginxtest

class tst_NginxProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forwardedForCountsOnlyFromTrustedProxies_data();
    void forwardedForCountsOnlyFromTrustedProxies();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<NginxProxy> m_nginx;
};

void tst_NginxProxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_service = std::make_unique<ServiceProcess>(m_dir.path());
    QString error;
    QVERIFY2(m_service->start(
                 QStringLiteral("TrustedProxies=%1\nOrdersPerAddressPerHour=2").arg(nginxtest::ProxyAddress), error),
             qPrintable(error));
    m_nginx = std::make_unique<NginxProxy>();
    QVERIFY2(m_nginx->start(m_service->port(), nginxtest::ProxyAddress, error), qPrintable(error));
}

// The rows run in order, on one service that takes two orders an hour from
// each address; each row's order is looked up in the spool for the
// address it was counted under.
void tst_NginxProxy::forwardedForCountsOnlyFromTrustedProxies_data()
{
    QTest::addColumn<bool>("throughNginx");
    QTest::addColumn<QString>("source");       // the client's own address
    QTest::addColumn<QByteArray>("forwarded"); // the X-Forwarded-For it sends; empty: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("countedAs"); // the spooled order's client address

    QTest::newRow("via nginx, a client") << true << "127.0.0.3" << QByteArray() << 201 << "127.0.0.3";
    // nginx puts the client it saw in place of what the client claimed.
    QTest::newRow("via nginx, the client claims another address")
        << true << "127.0.0.3" << QByteArray("203.0.113.7") << 201 << "127.0.0.3";
    QTest::newRow("via nginx, the client's third order") << true << "127.0.0.3" << QByteArray() << 429 << QString();
    // The same proxy, another client: counted on its own.
    QTest::newRow("via nginx, another client") << true << "127.0.0.4" << QByteArray() << 201 << "127.0.0.4";
    QTest::newRow("direct, claiming a client") << false << "127.0.0.1" << QByteArray("127.0.0.5") << 201 << "127.0.0.1";
    QTest::newRow("direct, claiming a second client")
        << false << "127.0.0.1" << QByteArray("127.0.0.6") << 201 << "127.0.0.1";
    // Believed, this would be a fresh client's first order.
    QTest::newRow("direct, claiming a third client")
        << false << "127.0.0.1" << QByteArray("127.0.0.7") << 429 << QString();
}

void tst_NginxProxy::forwardedForCountsOnlyFromTrustedProxies()
{
    QFETCH(bool, throughNginx);
    QFETCH(QString, source);
    QFETCH(QByteArray, forwarded);
    QFETCH(int, status);
    QFETCH(QString, countedAs);

    static int key = 0;
    Headers headers{{"Content-Type", "application/json"}, {"Idempotency-Key", "nginx-" + QByteArray::number(++key)}};
    if (!forwarded.isEmpty())
        headers += {"X-Forwarded-For", forwarded};
    const HttpReply got = RequestFrom(QHostAddress(source), throughNginx ? m_nginx->port() : m_service->port(), "POST",
                                      "/v1/orders", headers, nginxtest::orderBody());
    QVERIFY2(got.status == status,
             qPrintable(QStringLiteral("%1 %2 %3").arg(got.status).arg(got.error, QString::fromUtf8(got.body))));
    if (status == 429) {
        QCOMPARE(got.json.value(QStringLiteral("error")).toString(), QStringLiteral("rate-limited"));
        QVERIFY(got.header("Retry-After").toInt() > 0);
        return;
    }
    const qint64 id = got.json.value(QStringLiteral("order")).toInteger();
    QString spooled;
    for (const auto &o : Spool(m_service->spoolFile()).list(std::nullopt)) {
        if (o.id == id)
            spooled = o.clientAddress;
    }
    QCOMPARE(spooled, countedAs);
}

QTEST_GUILESS_MAIN(tst_NginxProxy)
#include "tst_nginxproxy.moc"
