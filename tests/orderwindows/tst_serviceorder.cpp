// The order window on an account whose only road is the maker's order
// service (orbek-order-service, with a spool of its own and, when the tests
// run as root, Postfix behind it as the maker's mailbox), reached through a
// proxy that loses answers: the order asked again with the same key until
// the service's answer settles it, the window closing on the confirmation
// and one mail reaching the mailbox; and the key the window keeps while the
// entries stay, and makes anew once one changes.
#include "ConfigFolder.h"
#include "tst_order_driver.h"

#include "ApplicationTitle.h"
#include "MessageBoxes.h"
#include "OrderServicePeer.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"
#include "ZMailGonder2ZEV.h"

#include <QTemporaryDir>

#include <unistd.h>

using namespace orbek;
using namespace orbek::test;

// Named, not anonymous: a unity build includes this file into another,
// and the test class uses what is here.
namespace serviceordertest {

const TypedEntries entries{QStringLiteral("Şirket Muhasebesi\nÇek-Senet Takibi"),
                           QStringLiteral("Ayşe Işıkoğlu"),
                           QStringLiteral("02125551234"),
                           QString(),
                           QString(),
                           QStringLiteral("ayse@firma.com.tr")};

QString failureBox(const QString &why)
{
    return ComposeBoxText(ErrorHeading(), TfrmZMailGonder2ZEV::failurePrefix() + QLatin1Char('\r') + why, QString());
}

// The keys of the requests the proxy passed on, in order.
QStringList keysOf(const QStringList &log)
{
    QStringList keys;
    for (const QString &line : log)
        keys << line.section(QLatin1Char(' '), 2, 2);
    return keys;
}

} // namespace serviceordertest

using namespace serviceordertest;

class ServiceOrderTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<MakerMailbox> m_mailbox; // none unless root
    std::unique_ptr<OrderServicePeer> m_service;

    // A service-only account to `url`: no mailbox, no server, no secret.
    void useServiceAccount(const QString &url)
    {
        static int serial = 0;
        QVERIFY(orderOnAccount(m_dir.filePath(QStringLiteral("account-%1.ini").arg(++serial)),
                               QStringLiteral("[MailAccount]\nSendVia=service\nOrderServiceUrl=%1\n").arg(url)));
        // The mail window reads the account once per run.
        delete frmZMailGonder2ZEV;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        UsePrivateConfigFolder(m_dir.filePath(QStringLiteral("config")));
        // No credential store: an account that looked for a secret would fail.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbek-test-bus");
        SetApplicationTitle(DefaultApplicationTitle());
        QString error;
        if (geteuid() == 0) {
            m_mailbox = std::make_unique<MakerMailbox>();
            QVERIFY2(m_mailbox->start(error), qPrintable(error));
        }
        QDir().mkpath(m_dir.filePath(QStringLiteral("service")));
        m_service = std::make_unique<OrderServicePeer>(m_dir.filePath(QStringLiteral("service")));
        QVERIFY2(m_service->start(QStringLiteral("OrdersPerAddressPerHour=1000\nOrdersPerHour=1000"), error,
                                  m_mailbox ? m_mailbox->accountLines() : ServiceProcess::idleAccount()),
                 qPrintable(error));
    }

    void cleanup()
    {
        ProgramOptions::setCurrent(ProgramOptions());
        QVERIFY(!frmUpgSiparis);
    }

    // The service took the order but its answer was lost on the way: the
    // program asks again with the same key, the service answers with the
    // order it has, and the window closes on the confirmation. One order,
    // and one mail in the maker's mailbox.
    void lostAnswerIsAskedAgainAndTheWindowClosesOnConfirmation()
    {
        LossyProxy proxy;
        QString error;
        QVERIFY2(proxy.start(m_service->port(), 1, QStringLiteral("cut"), error), qPrintable(error));
        useServiceAccount(proxy.url());
        if (m_mailbox)
            QVERIFY2(m_service->waitUntilDelivered(*m_mailbox, error), qUtf8Printable(error));
        const QStringList mailsBefore = m_mailbox ? m_mailbox->mails() : QStringList();
        const qsizetype ordersBefore = m_service->listedOrders().size();

        ScopedRecordingBoxes boxes;
        QPointer<TfrmUpgSiparis> window;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            window = w;
            fillOrderWindow(w, entries);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });

        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, ComposeBoxText(InfoHeading(), orderSentText(), QString()));
        QVERIFY(!window);
        const QStringList log = proxy.log();
        QCOMPARE(log.size(), qsizetype(2));
        QCOMPARE(log[0].section(QLatin1Char(' '), 3), QStringLiteral("lost"));
        QCOMPARE(log[1].section(QLatin1Char(' '), 3), QStringLiteral("201"));
        QCOMPARE(keysOf(log)[1], keysOf(log)[0]);
        const QStringList orders = m_service->listedOrders();
        QVERIFY2(orders.size() > ordersBefore, "the service holds no new order");
        if (m_mailbox) {
            QVERIFY2(m_service->waitUntilDelivered(*m_mailbox, error), qUtf8Printable(error));
            const NewMail mail = m_mailbox->newMail(mailsBefore);
            QCOMPARE(mail.messageIds, m_service->messageIdOf(orders.at(ordersBefore).section(QLatin1Char('\t'), 0, 0)));
            QCOMPARE(mail.subject, QStringLiteral("Referans No=1234567 icin Yillik Guncelleme Siparisi"));
            QCOMPARE(mail.replyTo, QStringLiteral("ayse@firma.com.tr"));
            QVERIFY2(mail.body.contains(QStringLiteral("\nAdı Soyadı =Ayşe Işıkoğlu\n")), qUtf8Printable(mail.body));
        }
        QCOMPARE(orders.size() - ordersBefore, qsizetype(1));
        QVERIFY2(orders.last().contains(QStringLiteral("\tayse@firma.com.tr\t")), qUtf8Printable(orders.last()));
        if (!m_mailbox)
            QSKIP("the maker's mailbox: Postfix's master runs only as root; scripts/test.sh runs the tests as root");
    }

    // No answer comes at all: the box says the order may have reached the
    // maker and that pressing again is safe; the window keeps the entries.
    // Pressed again, the same key goes; a changed entry makes a new key,
    // and its order is a second one.
    void keyKeptWhileEntriesStayAndNewOnAChange()
    {
        LossyProxy proxy;
        QString error;
        // The first two presses' requests (each asked again three times).
        QVERIFY2(proxy.start(m_service->port(), 8, QStringLiteral("cut"), error), qPrintable(error));
        useServiceAccount(proxy.url());
        const qsizetype ordersBefore = m_service->listedOrders().size();

        ScopedRecordingBoxes boxes;
        WindowEntries before, afterFirst, afterSecond;
        bool openAfterSecond = false;
        QPointer<TfrmUpgSiparis> window;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            window = w;
            fillOrderWindow(w, entries);
            before = entriesOf(w);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            afterFirst = entriesOf(w);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            afterSecond = entriesOf(w);
            openAfterSecond = w->isVisible();
            typeText(w->edAdi, QStringLiteral(" Kaya"));
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });

        const QString unknown = failureBox(
            QStringLiteral("Sipariş ZEV sipariş hizmetine gönderildi ama yanıtı alınamadı: sipariş ZEV'e ulaşmış "
                           "olabilir. Bilgileri değiştirmeden Gönder'e yeniden basmak güvenlidir: sipariş iki kez "
                           "alınmaz"));
        QCOMPARE(boxes->boxes.size(), 3);
        QCOMPARE(boxes->boxes[0].text, unknown);
        QCOMPARE(boxes->boxes[1].text, unknown);
        QCOMPARE(boxes->boxes[2].text, ComposeBoxText(InfoHeading(), orderSentText(), QString()));
        QCOMPARE(afterFirst, before);
        QCOMPARE(afterSecond, before);
        QVERIFY(openAfterSecond);
        QVERIFY(!window);

        const QStringList keys = keysOf(proxy.log());
        QCOMPARE(keys.size(), qsizetype(9));
        // Eight requests of the unchanged entries under one key; the changed
        // entries under another, which the service took.
        QCOMPARE(keys.mid(0, 8), QStringList(8, keys[0]));
        QVERIFY(keys[8] != keys[0]);
        QVERIFY(!keys[8].isEmpty());
        QCOMPARE(proxy.log()[8].section(QLatin1Char(' '), 3), QStringLiteral("201"));
        // The first key's order (taken though unanswered) and the changed one.
        QCOMPARE(m_service->listedOrders().size() - ordersBefore, qsizetype(2));
    }
};

QTEST_MAIN(ServiceOrderTest)
#include "tst_serviceorder.moc"
