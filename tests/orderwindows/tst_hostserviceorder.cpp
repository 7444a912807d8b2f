// One order from the order window through the order service road to the
// real orbek-order-service over HTTPS, as the Windows program sends it: the
// service is a Linux program, so the host's build of it runs on the host
// (under Wine through tests/support's host broker) and the program reaches
// it on loopback with its certificate as the account's CaFile. The host's
// service is named by ORBEK_ORDER_SERVICE; the test is skipped without it.
#include "ConfigFolder.h"
#include "HostCommand.h"
#include "RecordingMessageBoxes.h"
#include "tst_order_driver.h"

#include "ApplicationTitle.h"
#include "MessageBoxes.h"
#include "ProgramOptions.h"
#include "ZMailGonder2ZEV.h"

#include <QTemporaryDir>

using namespace orbek;
using namespace orbek::test;

namespace hostservice {

const TypedEntries entries{QStringLiteral("Şirket Muhasebesi"),
                           QStringLiteral("Ayşe Işıkoğlu"),
                           QStringLiteral("02125551234"),
                           QString(),
                           QString(),
                           QStringLiteral("ayse@firma.com.tr")};

QString wrapper()
{
    return QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/serviceroad/order-service-host.py");
}

} // namespace hostservice

class HostServiceOrderTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_program; // the host's orbek-order-service
    HostServer m_service;
    quint16 m_port = 0;

    // The orders the service's spool holds, as its own --list shows them.
    QStringList listedOrders()
    {
        const HostResult listed = RunHostCommand(
            QStringLiteral("python3"), {hostservice::wrapper(), QStringLiteral("list"), QStringLiteral("--program"),
                                        m_program, QStringLiteral("--dir"), serviceDir()});
        if (!listed.ok)
            return {QStringLiteral("--list failed: ") + QString::fromUtf8(listed.err)};
        return QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString serviceDir() const { return HostPath(m_dir.filePath(QStringLiteral("service"))); }

private slots:
    void initTestCase()
    {
        m_program = qEnvironmentVariable("ORBEK_ORDER_SERVICE");
        if (m_program.isEmpty())
            QSKIP("ORBEK_ORDER_SERVICE does not name the host's orbek-order-service (scripts/test.sh sets it)");
        QVERIFY(m_dir.isValid());
        UsePrivateConfigFolder(m_dir.filePath(QStringLiteral("config")));
        // No credential store: an account that looked for a secret would fail.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbek-test-bus");
        SetApplicationTitle(DefaultApplicationTitle());

        const QString cert = m_dir.filePath(QStringLiteral("service.pem"));
        const QString key = m_dir.filePath(QStringLiteral("service.key"));
        QString error;
        QVERIFY2(MakeHostCertificate(cert, key, QStringLiteral("IP:127.0.0.1"), error), qPrintable(error));
        m_port =
            m_service.startListening(QStringLiteral("python3"),
                                     {hostservice::wrapper(), QStringLiteral("serve"), QStringLiteral("--program"),
                                      m_program, QStringLiteral("--dir"), serviceDir(), QStringLiteral("--tls-cert"),
                                      HostPath(cert), QStringLiteral("--tls-key"), HostPath(key)},
                                     error);
        QVERIFY2(m_port != 0, qPrintable(QStringLiteral("the order service did not start: ") + error));

        // A service-only account, as the maker's package carries it: no
        // mailbox, no server, no secret; the service's certificate as CaFile.
        QVERIFY(orderOnAccount(
            m_dir.filePath(QStringLiteral("account.ini")),
            QStringLiteral("[MailAccount]\nSendVia=service\nOrderServiceUrl=https://127.0.0.1:%1\nCaFile=%2\n")
                .arg(m_port)
                .arg(cert)));
    }

    void cleanupTestCase()
    {
        ProgramOptions::setCurrent(ProgramOptions());
        delete frmZMailGonder2ZEV;
    }

    // Gönder: the order reaches the service, which answers 201; the box is
    // the confirmation, the window closes, and the spool holds the order.
    void oneOrderThroughTheService()
    {
        QCOMPARE(listedOrders(), QStringList());
        ScopedRecordingBoxes boxes;
        QPointer<TfrmUpgSiparis> window;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            window = w;
            fillOrderWindow(w, hostservice::entries);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });

        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, ComposeBoxText(InfoHeading(), orderSentText(), QString()));
        QVERIFY(!window);
        const QStringList orders = listedOrders();
        QCOMPARE(orders.size(), qsizetype(1));
        QVERIFY2(orders[0].contains(QStringLiteral("\tayse@firma.com.tr\tpending\t")), qUtf8Printable(orders[0]));
    }
};

QTEST_MAIN(HostServiceOrderTest)
#include "tst_hostserviceorder.moc"
