// The road of an order, as a user walks it: start-up, the order command,
// typing, "&Gönder", the confirmation, and the mail as a real SMTP server
// (aiosmtpd with AUTH LOGIN, on loopback) received it. Also the failures a
// user meets on the way and what happens when they act during a send.
#include "tst_order_driver.h"

#include "ApplicationTitle.h"
#include "ConfigFolder.h"
#include "CreateFormIfNeeded.h"
#include "MainORBEK.h"
#include "MessageBoxes.h"
#include "PrivateTestFile.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedSmtpServer.h"
#include "SettingsFile.h"
#include "SmtpCatcher.h"
#include "SmtpClient.h"
#include "ZMailGonder2ZEV.h"

#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace orbek;
using namespace orbek::test;

namespace {

const QString MakerMailbox = QStringLiteral("siparis@zev.test");

// Writes a mail account for `port` beside the owner-only password file.
QString writeAccount(const QTemporaryDir &dir, quint16 port)
{
    const QString accountFile = dir.filePath(QStringLiteral("account-%1.ini").arg(port));
    QFile ini(accountFile);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    ini.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n")
                  .arg(MakerMailbox)
                  .arg(port)
                  .arg(dir.filePath(QStringLiteral("password")))
                  .toUtf8());
    return accountFile;
}

void useOptions(const QString &accountFile, const QString &refNo = QString())
{
    ProgramOptions options;
    options.accountFile = accountFile;
    options.refNoGiven = !refNo.isNull();
    options.refNo = refNo;
    ProgramOptions::setCurrent(options);
    // The mail window reads the account once per run; a new one for each
    // test reads this test's account.
    delete frmZMailGonder2ZEV;
}

QString sendFailureBox(const QString &why)
{
    return ComposeBoxText(ErrorHeading(), TfrmZMailGonder2ZEV::failurePrefix() + QLatin1Char('\r') + why, QString());
}

// Clicks the main window's order button, as a user starts an order.
void orderCommand()
{
    QTest::mouseClick(frmMainORBEK->BitBtn2, Qt::LeftButton);
}

const TypedEntries fullEntries{QStringLiteral("Şirket Muhasebesi\nİnsan Kaynakları\n.\nÇek-Senet Takibi"),
                               QStringLiteral("Ayşe Gülçiçek Işıkoğlu"),
                               QString(),
                               QString(),
                               QString(),
                               QStringLiteral("ayse.isikoglu@firma.com.tr")};

} // namespace

class OrderEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        UsePrivateConfigFolder(m_dir.filePath(QStringLiteral("config")));
        // The account's password, for the program and for the server.
        const QString written = WritePrivateFile(m_dir.filePath(QStringLiteral("password")), "gizli-parola-123\n");
        QVERIFY2(written.isEmpty(), qUtf8Printable(written));
        // Start-up as the program does it: title, main window with the order
        // command, the order window made and kept hidden.
        SetApplicationTitle(DefaultApplicationTitle());
        CreateFormIfNeeded(frmMainORBEK);
        TfrmMainORBEK::setOrderCommand(ShowOrderWindow);
        CreateFormIfNeeded(frmUpgSiparis);
        QVERIFY(frmUpgSiparis->isHidden());
        frmMainORBEK->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMainORBEK));
    }

    void cleanupTestCase() { FormOwner::destroyAll(); }

    void cleanup()
    {
        QFile::remove(SettingsFile::path());
        QVERIFY(!frmUpgSiparis);
    }

    void orderArrives()
    {
        SmtpCatcher catcher;
        QVERIFY2(catcher.start({QStringLiteral("--auth-user"), MakerMailbox, QStringLiteral("--auth-password-file"),
                                m_dir.filePath(QStringLiteral("password"))}),
                 qUtf8Printable(catcher.error()));
        const QString account = writeAccount(m_dir, catcher.port());
        QVERIFY(!account.isEmpty());
        useOptions(account);
        {
            QFile settings(SettingsFile::path());
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Customer]\nRefNo=1234567\n");
        }

        ScopedRecordingBoxes boxes;
        int mailsWhenConfirmed = -1;
        boxes->onShow = [&](const BoxRequest &) { mailsWhenConfirmed = int(catcher.messages().size()); };
        QPointer<TfrmUpgSiparis> window;
        QString shownRef;
        runOrderCommand(
            [&](TfrmUpgSiparis *w) {
                window = w;
                shownRef = w->Label6->text();
                fillOrderWindow(w, fullEntries);
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            },
            orderCommand);

        QCOMPARE(shownRef, QStringLiteral("1234567"));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, ComposeBoxText(InfoHeading(), orderSentText(), QString()));
        QCOMPARE(mailsWhenConfirmed, 1); // confirmed only after the server took it
        QVERIFY(!window);
        QVERIFY(!frmUpgSiparis);

        const QStringList mails = catcher.messages();
        QCOMPARE(mails.size(), 1);
        const QJsonObject mail = SmtpCatcher::parse(mails[0]);
        QVERIFY2(!mail.contains(QStringLiteral("error")),
                 qUtf8Printable(mail.value(QStringLiteral("error")).toString()));
        const QString blanks(12, QLatin1Char(' '));
        const QString expected = expectedOrderText(QStringLiteral("1234567"), fullEntries.programs, fullEntries.name,
                                                   blanks, blanks, blanks, fullEntries.email);
        // The body is the order text followed by the line end that closes
        // the mail's content.
        const QString body = mail.value(QStringLiteral("body")).toString();
        QCOMPARE(body.toUtf8(), (expected + QLatin1String("\r\n")).toUtf8());
        QCOMPARE(mail.value(QStringLiteral("from_name")).toString(), QStringLiteral("ZEV Otomatik Siparis Sistemi"));
        // From the maker's own mailbox; a reply goes to the customer as typed.
        QCOMPARE(mail.value(QStringLiteral("from_addr")).toString(), MakerMailbox);
        QCOMPARE(mail.value(QStringLiteral("reply_to_name")).toString(), fullEntries.name);
        QCOMPARE(mail.value(QStringLiteral("reply_to_addr")).toString(), fullEntries.email);
        const QJsonObject headers = mail.value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("Subject")).toString(),
                 QStringLiteral("Referans No=1234567 icin Yillik Guncelleme Siparisi"));
        QCOMPARE(headers.value(QStringLiteral("To")).toString(), MakerMailbox);
        QVERIFY(catcher.commands().contains(QStringLiteral("AUTH LOGIN")));

        // The next order command: a new, empty window, the number read anew.
        useOptions(account, QStringLiteral("-42"));
        WindowEntries next;
        runOrderCommand(
            [&](TfrmUpgSiparis *w) {
                next = entriesOf(w);
                shownRef = w->Label6->text();
                QTest::mouseClick(w->btnKapat, Qt::LeftButton);
            },
            orderCommand);
        QCOMPARE(next, emptyEntries());
        QCOMPARE(shownRef, QStringLiteral("-42"));
        QCOMPARE(catcher.messages().size(), 1);
    }

    // The server refuses the maker's mailbox: the dispatcher's error box,
    // the window open with every entry, and "&Gönder" sends once the
    // server takes it.
    void refusedRecipient()
    {
        ScriptedSmtpServer server;
        server.replies.insert("RCPT", "550 5.1.1 No such mailbox here\r\n");
        useOptions(writeAccount(m_dir, server.port()), QStringLiteral("77"));

        ScopedRecordingBoxes boxes;
        WindowEntries before, after;
        bool open = false;
        runOrderCommand(
            [&](TfrmUpgSiparis *w) {
                fillOrderWindow(w, {QStringLiteral("Bordro"), QStringLiteral("Ali Öz"), "02125551234", "", "",
                                    QStringLiteral("ali@firma.com")});
                before = entriesOf(w);
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
                after = entriesOf(w);
                open = w->isVisible();
                server.replies.remove("RCPT");
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            },
            orderCommand);

        QVERIFY(open);
        QCOMPARE(after, before);
        QCOMPARE(boxes->boxes.size(), 2);
        QCOMPARE(boxes->boxes[0].text, sendFailureBox(QStringLiteral("5.1.1 No such mailbox here\r\n")));
        QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconError);
        QCOMPARE(boxes->boxes[1].flags, BoxFlags::IconInformation);
        QVERIFY(server.data.contains("Referans No=77 icin Yillik Guncelleme Siparisi"));
        QVERIFY(!frmUpgSiparis);
    }

    // Nobody listens: the connect failure reaches the default error report,
    // the window stays with its entries, and once a server is there the
    // same window sends.
    void unreachableServer()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        } // closed again: connecting to it is refused
        useOptions(writeAccount(m_dir, port), QStringLiteral("5"));

        ScopedRecordingBoxes boxes;
        WindowEntries before, after;
        bool open = false;
        std::unique_ptr<ScriptedSmtpServer> server;
        runOrderCommand(
            [&](TfrmUpgSiparis *w) {
                fillOrderWindow(w, {QStringLiteral("Stok"), QStringLiteral("Veli"), "", "05321234567", "",
                                    QStringLiteral("veli@firma.com")});
                before = entriesOf(w);
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
                after = entriesOf(w);
                open = w->isVisible();
                // A server comes up; the account now names it.
                server = std::make_unique<ScriptedSmtpServer>();
                QVERIFY(server->port() != 0);
                useOptions(writeAccount(m_dir, server->port()), QStringLiteral("5"));
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            },
            orderCommand);

        QVERIFY(open);
        QCOMPARE(after, before);
        QCOMPARE(boxes->boxes.size(), 2);
        // The default error report: the failure's own text, not a composed
        // box (which would start with a CR and the heading).
        QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconError);
        QVERIFY2(!boxes->boxes[0].text.isEmpty() && !boxes->boxes[0].text.startsWith(QLatin1Char('\r')),
                 qUtf8Printable(boxes->boxes[0].text));
        QCOMPARE(boxes->boxes[1].flags, BoxFlags::IconInformation);
        QVERIFY(server && server->data.contains("Referans No=5 icin Yillik Guncelleme Siparisi"));
        QVERIFY(!frmUpgSiparis);
    }

    // A second press while the order is on its way sends nothing more.
    void secondPressDuringSendSendsOneMail()
    {
        SmtpCatcher catcher;
        QVERIFY2(catcher.start({QStringLiteral("--auth-user"), MakerMailbox, QStringLiteral("--auth-password-file"),
                                m_dir.filePath(QStringLiteral("password")), QStringLiteral("--reply-delay-ms"),
                                QStringLiteral("150")}),
                 qUtf8Printable(catcher.error()));
        useOptions(writeAccount(m_dir, catcher.port()), QStringLiteral("9"));

        ScopedRecordingBoxes boxes;
        bool pressedWhileSending = false;
        runOrderCommand(
            [&](TfrmUpgSiparis *w) {
                fillOrderWindow(w, fullEntries);
                QTimer::singleShot(400, w, [&, w] {
                    pressedWhileSending = MailSendInProgress();
                    QTest::mouseClick(w->btnGonder, Qt::LeftButton);
                    QTest::keyClick(w, Qt::Key_G, Qt::AltModifier);
                });
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
                QTest::qWait(300); // a mnemonic's click, had it been taken, lands now
            },
            orderCommand);

        QVERIFY(pressedWhileSending);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconInformation);
        QCOMPARE(catcher.messages().size(), 1);
        QCOMPARE(catcher.commands().count(QStringLiteral("DATA")), 1);
    }

    void closingDuringSend_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("İptal") << "click";
        QTest::newRow("close box") << "close";
        QTest::newRow("Escape") << "escape";
    }

    // Closing while the order is on its way stops the exchange: a failed
    // send, the window open with everything typed, and it can send again.
    void closingDuringSend()
    {
        QFETCH(QString, how);

        SmtpCatcher catcher;
        QVERIFY2(catcher.start({QStringLiteral("--auth-user"), MakerMailbox, QStringLiteral("--auth-password-file"),
                                m_dir.filePath(QStringLiteral("password")), QStringLiteral("--reply-delay-ms"),
                                QStringLiteral("150")}),
                 qUtf8Printable(catcher.error()));
        useOptions(writeAccount(m_dir, catcher.port()), QStringLiteral("11"));

        ScopedRecordingBoxes boxes;
        WindowEntries before, after;
        bool actedWhileSending = false, openAfterCancel = false, runningAfterCancel = true;
        QPointer<TfrmUpgSiparis> window;
        runOrderCommand(
            [&](TfrmUpgSiparis *w) {
                window = w;
                fillOrderWindow(w, fullEntries);
                before = entriesOf(w);
                QTimer::singleShot(400, w, [&, w] {
                    actedWhileSending = MailSendInProgress();
                    if (how == QLatin1String("click"))
                        QTest::mouseClick(w->btnKapat, Qt::LeftButton);
                    else if (how == QLatin1String("close"))
                        w->close();
                    else
                        QTest::keyClick(w->edEmail, Qt::Key_Escape);
                });
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
                after = entriesOf(w);
                openAfterCancel = w->isVisible();
                runningAfterCancel = MailSendInProgress();
                QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            },
            orderCommand);

        QVERIFY(actedWhileSending);
        QVERIFY(openAfterCancel);
        QVERIFY(!runningAfterCancel);
        QCOMPARE(after, before);
        QCOMPARE(boxes->boxes.size(), 2);
        QCOMPARE(boxes->boxes[0].text, sendFailureBox(SmtpClient::abortedText()));
        QCOMPARE(boxes->boxes[1].flags, BoxFlags::IconInformation);
        QCOMPARE(catcher.messages().size(), 1); // only the second attempt's
        QVERIFY(!window);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(OrderEndToEndTest)
#include "tst_order_e2e.moc"
