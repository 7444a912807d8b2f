// SendOrderMail against a real mail server nobody here wrote: Debian's Exim
// (RealMta) with a private CA, STARTTLS, and AUTH offered only under TLS.
// The delivered mail is read back by Python's email package.
#include "RealMta.h"
#include "SmtpCatcher.h"
#include "ZMailGonder2ZEV.h"

#include "OrderFixture.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace orbek;
using orbek::test::CustomerBox;
using orbek::test::OrderText;
using orbek::test::RealMta;
using orbek::test::ScopedRecordingBoxes;
using orbek::test::SmtpCatcher;

namespace {

// The error box of a send failure begins with the heading and the usual
// failure text; the reason follows.
const QString FailureBoxStart =
    QStringLiteral("\rHATA  \r\r\rE-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :\r");

// The log's lines that contain needle.
QStringList logLines(const QString &log, const QString &needle)
{
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.contains(needle))
            lines.append(line);
    return lines;
}

} // namespace

class TestRealMta : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A new account file name every time (QSettings keeps what it read of
    // a file until its time stamp changes).
    void writeAccount(const RealMta &mta, const QString &password, const QString &extra, quint16 port = 0)
    {
        static int serial = 0;
        ++serial;
        const QString passwordFile = m_dir.filePath(QStringLiteral("password-%1").arg(serial));
        QFile pw(passwordFile);
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write(password.toUtf8() + "\n");
        pw.close();
        QVERIFY(pw.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        ProgramOptions options;
        options.accountFile = m_dir.filePath(QStringLiteral("mail-account-%1.ini").arg(serial));
        ProgramOptions::setCurrent(options);
        QFile f(options.accountFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n%4")
                    .arg(mta.mailbox())
                    .arg(port ? port : mta.port())
                    .arg(passwordFile, extra)
                    .toUtf8());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    // Each test reads its account anew, as a new run of the program would.
    void cleanup() { delete frmZMailGonder2ZEV; }

    void orderArrivesOverTlsAuthenticated_data()
    {
        QTest::addColumn<bool>("implicitTls");
        QTest::newRow("STARTTLS") << false;
        QTest::newRow("TLS from the first byte") << true;
    }
    void orderArrivesOverTlsAuthenticated()
    {
        QFETCH(bool, implicitTls);
        RealMta mta;
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        writeAccount(mta, mta.password(),
                     QStringLiteral("RequireTls=true\nImplicitTls=%1\nCaFile=%2\n")
                         .arg(implicitTls ? QStringLiteral("true") : QStringLiteral("false"), mta.caFile()),
                     implicitTls ? mta.implicitTlsPort() : mta.port());

        ScopedRecordingBoxes boxes;
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText));
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes.first().text));

        QTRY_COMPARE_WITH_TIMEOUT(mta.deliveredMessages().size(), 1, 10000);
        // Received over TLS (P=esmtpsa: ESMTP, TLS, authenticated) by the
        // LOGIN authenticator as the maker's mailbox.
        const QStringList received = logLines(mta.serverLog(), QStringLiteral(" <= "));
        QVERIFY2(received.size() == 1, qPrintable(mta.serverLog()));
        const QString line = received.first();
        QVERIFY2(line.contains(QLatin1String("<= musteri@ornek.test ")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String(" P=esmtpsa ")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String(" X=TLS1.")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String(" A=login:siparis@zev.test ")), qPrintable(line));
        QVERIFY2(line.endsWith(QLatin1String(" for siparis@zev.test")), qPrintable(line));

        const QJsonObject mail = SmtpCatcher::parse(mta.deliveredMessages().first());
        QVERIFY2(!mail.contains(QStringLiteral("error")), qPrintable(mail.value(QStringLiteral("error")).toString()));
        QCOMPARE(mail.value(QStringLiteral("defects")).toArray().size(), 0);
        const QJsonObject headers = mail.value(QStringLiteral("headers")).toObject();
        QVERIFY2(headers.value(QStringLiteral("Received")).toString().contains(QLatin1String("with esmtpsa")),
                 qPrintable(headers.value(QStringLiteral("Received")).toString()));
        QCOMPARE(mail.value(QStringLiteral("from_name")).toString(), QStringLiteral("ZEV Otomatik Siparis Sistemi"));
        QCOMPARE(mail.value(QStringLiteral("from_addr")).toString(), CustomerBox);
        QCOMPARE(headers.value(QStringLiteral("To")).toString(), QStringLiteral("siparis@zev.test"));
        QCOMPARE(headers.value(QStringLiteral("Subject")).toString(),
                 QStringLiteral("Referans No=12345 icin Yillik Guncelleme Siparisi"));
        // The dot lines came through Exim's unstuffing; then the CR LF
        // that closes the content.
        QCOMPARE(mail.value(QStringLiteral("body")).toString(), OrderText + QStringLiteral("\r\n"));
    }

    void refusedSendDeliversNothing_data()
    {
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("loginTried");
        QTest::newRow("wrong password") << false << true << QStringLiteral("Incorrect authentication data") << true;
        // Without CaFile the private CA is unknown: the certificate must be
        // refused before any password is sent.
        QTest::newRow("server's CA not trusted")
            << true << false << QStringLiteral("Şifreli bağlantı kurulamadı: ") << false;
    }
    void refusedSendDeliversNothing()
    {
        QFETCH(bool, rightPassword);
        QFETCH(bool, trustCa);
        QFETCH(QString, reason);
        QFETCH(bool, loginTried);
        RealMta mta;
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        const QString password = rightPassword ? mta.password() : QStringLiteral("wrong-%1").arg(mta.password());
        writeAccount(mta, password,
                     QStringLiteral("RequireTls=true\n")
                         + (trustCa ? QStringLiteral("CaFile=%1\n").arg(mta.caFile()) : QString()));

        ScopedRecordingBoxes boxes;
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText));
        QCOMPARE(boxes->boxes.size(), 1);
        const QString text = boxes->boxes.first().text;
        QVERIFY2(text.startsWith(FailureBoxStart), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY(!text.contains(password));

        QTRY_COMPARE(logLines(mta.serverLog(), QStringLiteral("login authenticator failed")).size(),
                     loginTried ? 1 : 0);
        QVERIFY2(logLines(mta.serverLog(), QStringLiteral(" <= ")).isEmpty(), qPrintable(mta.serverLog()));
        QVERIFY(mta.deliveredMessages().isEmpty());
    }
};

QTEST_MAIN(TestRealMta)
#include "tst_realmta.moc"
