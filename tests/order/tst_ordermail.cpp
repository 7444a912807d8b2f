// The order as it leaves: the eight lines of the order text and the order
// mail's envelope and headers, built from typed entries without a window.
#include "OrderMail.h"
#include "OrderText.h"

#include <QtTest>

#include <ctime>

// Compares the order text and the mail's header block with complete expected strings, so a missing
// blank, a changed order or a lost CR LF fails the test. Qt Test runs a test function once for
// each row its "_data" partner adds, and QFETCH picks the values up by column name. The two
// metatype declarations let OrderEntries and OrderFrom travel in those columns. The tests share no
// objects; the one thing they have in common is the time zone that initTestCase sets before any of
// them runs.
Q_DECLARE_METATYPE(orbek::OrderEntries)
Q_DECLARE_METATYPE(orbek::OrderFrom)

using namespace orbek;

namespace {
// A phone entry left blank still holds twelve blanks, as wide as "0212 1234567" (4 digits, a
// blank, 7 digits), and the expected texts show all twelve after the "=".
const QString Blank12(12, QLatin1Char(' '));

// Shortens the rows. The values are matched by position and all are QString, so two swapped
// arguments would still compile and show up just as a wrong line in the text.
OrderEntries entries(const QString &programs, const QString &name, const QString &landline, const QString &mobile,
                     const QString &fax, const QString &email)
{
    return OrderEntries{programs, name, landline, mobile, fax, email};
}
} // namespace

class TestOrderMail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The Date header carries the local offset; pin it.
        qputenv("TZ", "UTC");
        // qputenv changes the environment only; tzset makes the C library read TZ again, so that
        // local midnight comes out as +0000.
        tzset();
    }

    void orderText_data()
    {
        // The type given here must be the one QFETCH names in orderText(), and each row must
        // stream its values in the order of these columns.
        QTest::addColumn<OrderEntries>("typed");
        QTest::addColumn<QString>("refNo");
        QTest::addColumn<QString>("expected");

        // Only the first line has a blank after its "="; the seven others put the value directly
        // behind it.
        QTest::newRow("every field") << entries(QStringLiteral("Bordro"), QStringLiteral("Şule Ağaç"),
                                                QStringLiteral("0212 1234567"), QStringLiteral("0532 7654321"),
                                                QStringLiteral("0212 7654321"), QStringLiteral("sule@firma.com"))
                                     << QStringLiteral("1234567")
                                     << QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n"
                                                       "Referans No =1234567\r\n"
                                                       "Program =Bordro\r\n"
                                                       "Adı Soyadı =Şule Ağaç\r\n"
                                                       "Sabit Telefon =0212 1234567\r\n"
                                                       "Cep Telefonu =0532 7654321\r\n"
                                                       "Faks =0212 7654321\r\n"
                                                       "E-Posta =sule@firma.com\r\n");
        // An empty entry keeps its line with nothing after the "=", so there are eight lines
        // whatever was typed. The reference arrives as finished text, and "Okunamadı" is printed
        // like any number.
        QTest::newRow("only the e-mail address, reference unreadable")
            << entries(QString(), QString(), Blank12, Blank12, Blank12, QStringLiteral("a@b.co"))
            << QStringLiteral("Okunamadı")
            << QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n"
                              "Referans No =Okunamadı\r\n"
                              "Program =\r\n"
                              "Adı Soyadı =\r\n"
                              "Sabit Telefon =            \r\n"
                              "Cep Telefonu =            \r\n"
                              "Faks =            \r\n"
                              "E-Posta =a@b.co\r\n");
        // Every kind of line break in the list continues "Program =" on
        // lines of its own; a break at the end leaves an empty line.
        QTest::newRow("programs over several lines")
            << entries(QStringLiteral("Bordro\nMuhasebe\r\nStok\rFatura") + QChar(QChar::ParagraphSeparator)
                           + QStringLiteral("Kasa") + QChar(QChar::LineSeparator) + QStringLiteral("Banka\n"),
                       QStringLiteral("Ali"), Blank12, Blank12, Blank12, QStringLiteral("ali@firma.com"))
            << QStringLiteral("-5")
            << QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n"
                              "Referans No =-5\r\n"
                              "Program =Bordro\r\n"
                              "Muhasebe\r\n"
                              "Stok\r\n"
                              "Fatura\r\n"
                              "Kasa\r\n"
                              "Banka\r\n"
                              "\r\n"
                              "Adı Soyadı =Ali\r\n"
                              "Sabit Telefon =            \r\n"
                              "Cep Telefonu =            \r\n"
                              "Faks =            \r\n"
                              "E-Posta =ali@firma.com\r\n");
        // Blanks belong to the value: "  Bordro  " gives "Program =  Bordro  ", and a half-filled
        // phone keeps the five blanks that pad it to twelve characters.
        QTest::newRow("values kept as typed: blanks, no trimming")
            << entries(QStringLiteral("  Bordro  "), QStringLiteral(" Ali "), QStringLiteral("0212 12     "), Blank12,
                       Blank12, QStringLiteral("ali@firma.com"))
            << QStringLiteral("9223372036854775807")
            << QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n"
                              "Referans No =9223372036854775807\r\n"
                              "Program =  Bordro  \r\n"
                              "Adı Soyadı = Ali \r\n"
                              "Sabit Telefon =0212 12     \r\n"
                              "Cep Telefonu =            \r\n"
                              "Faks =            \r\n"
                              "E-Posta =ali@firma.com\r\n");
    }

    // One comparison of the whole text covers the order of the lines, their CR LF endings and the
    // CR LF after the last line.
    void orderText()
    {
        QFETCH(OrderEntries, typed);
        QFETCH(QString, refNo);
        QFETCH(QString, expected);
        QCOMPARE(OrderText(typed, refNo), expected);
    }

    // From, Reply-To, Subject, X-Mailer and body, as they go on the wire.
    // By default the mail does not claim to come from the typed address:
    // From is the maker's mailbox (so Sender, the same, is left out), and
    // Reply-To takes the customer's name and address. FromCustomerAddress
    // gives back the customer as From.
    void orderMailAsItLeaves_data()
    {
        // The address headers are the part that differs between rows. The headers after them are
        // the same for every row and are appended in the test itself.
        QTest::addColumn<OrderFrom>("from");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("addressHeaders");
        // A name outside ASCII becomes one encoded word: the 14 UTF-8 bytes of "Şule Çağrı" make
        // 20 Base64 characters, the last of them padding. The address stays readable outside it.
        QTest::newRow("maker's mailbox, Turkish name")
            << OrderFrom::MakerMailbox << QStringLiteral("Şule Çağrı")
            << QByteArray("From: \"ZEV Otomatik Siparis Sistemi\" <siparis@zev.test>\r\n"
                          "Reply-To: =?utf-8?B?xZ51bGUgw4dhxJ9yxLE=?= <sule@firma.com>\r\n"
                          "Subject: Referans No=1234567 icin Yillik Guncelleme Siparisi\r\n"
                          "To: siparis@zev.test\r\n");
        // An ASCII name goes as a quoted string, where a quote needs a backslash before it: Ali
        // "Veli" leaves as "Ali \"Veli\"".
        QTest::newRow("maker's mailbox, ASCII name with a quote")
            << OrderFrom::MakerMailbox << QStringLiteral("Ali \"Veli\"")
            << QByteArray("From: \"ZEV Otomatik Siparis Sistemi\" <siparis@zev.test>\r\n"
                          "Reply-To: \"Ali \\\"Veli\\\"\" <sule@firma.com>\r\n"
                          "Subject: Referans No=1234567 icin Yillik Guncelleme Siparisi\r\n"
                          "To: siparis@zev.test\r\n");
        // A name of blanks counts as no name here, unlike in the order text, which keeps blanks.
        // The address then stands alone, without angle brackets.
        QTest::newRow("maker's mailbox, no name typed")
            << OrderFrom::MakerMailbox << QStringLiteral("   ")
            << QByteArray("From: \"ZEV Otomatik Siparis Sistemi\" <siparis@zev.test>\r\n"
                          "Reply-To: sule@firma.com\r\n"
                          "Subject: Referans No=1234567 icin Yillik Guncelleme Siparisi\r\n"
                          "To: siparis@zev.test\r\n");
        // Only the address in From changes; the display name stays the maker's. Reply-To is gone,
        // and Sender appears because the maker's mailbox now differs from From. The typed name is
        // in none of these headers.
        QTest::newRow("FromCustomerAddress")
            << OrderFrom::CustomerAddress << QStringLiteral("Şule Çağrı")
            << QByteArray("From: \"ZEV Otomatik Siparis Sistemi\" <sule@firma.com>\r\n"
                          "Subject: Referans No=1234567 icin Yillik Guncelleme Siparisi\r\n"
                          "To: siparis@zev.test\r\n"
                          "Sender: siparis@zev.test\r\n");
    }
    // Checks single fields first, then the complete header block, made of the row's address
    // headers, the fixed headers and the Message-ID read back from this very mail.
    void orderMailAsItLeaves()
    {
        QFETCH(OrderFrom, from);
        QFETCH(QString, name);
        QFETCH(QByteArray, addressHeaders);
        // MakerMail starts the mail from the maker's mailbox and a day; OrderMail then adds the
        // customer's address, the reference, the text, the name and the choice of From. A fixed
        // day keeps the Date header predictable.
        MailMessage mail = OrderMail(MakerMail(QStringLiteral("siparis@zev.test"), QDate(2026, 12, 15)),
                                     QStringLiteral("sule@firma.com"), QStringLiteral("1234567"),
                                     QStringLiteral("satır 1\r\n"), name, from);
        QCOMPARE(mail.from.name, QStringLiteral("ZEV Otomatik Siparis Sistemi"));
        QCOMPARE(mail.recipients.size(), 1);
        QCOMPARE(mail.body, QStringLiteral("satır 1\r\n"));

        // 128 random bits and the maker's domain; a new one for every mail.
        static const QRegularExpression messageId(QStringLiteral("^[0-9a-f]{32}@zev\\.test$"));
        QVERIFY2(messageId.match(mail.messageId).hasMatch(), qPrintable(mail.messageId));
        const QByteArray idHeader = "Message-ID: <" + mail.messageId.toLatin1() + ">\r\n";
        // The same mailbox and the same day must still give another ID, so it cannot be derived
        // from these two alone.
        QVERIFY(MakerMail(QStringLiteral("siparis@zev.test"), QDate(2026, 12, 15)).messageId != mail.messageId);

        // The given encoding decides the last header, here 8bit. A day without a time becomes
        // midnight in the zone set by initTestCase, hence 00:00:00 +0000.
        QCOMPARE(mail.headerBlock(BodyEncoding::EightBit),
                 addressHeaders + QByteArray("Date: Tue, 15 Dec 2026 00:00:00 +0000\r\n") + idHeader
                     + QByteArray("X-Priority: 2\r\n"
                                  "X-Mailer: ZEV Mail Sender\r\n"
                                  "MIME-Version: 1.0\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n"));
    }

    // Looks at the fields before any header encoding, so the subject still holds the plain "ı".
    // Leaving out the last argument also covers the call with the default From.
    void unreadableNumberInTheSubject()
    {
        const MailMessage mail = OrderMail(MakerMail(QStringLiteral("siparis@zev.test"), QDate(2026, 1, 2)),
                                           QStringLiteral("a@b.co"), QStringLiteral("Okunamadı"), QString());
        QCOMPARE(mail.subject, QStringLiteral("Referans No=Okunamadı icin Yillik Guncelleme Siparisi"));
        QCOMPARE(mail.date, QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0)));
        QCOMPARE(mail.priority, MailPriority::High);
        QCOMPARE(mail.sender.name, QString());
        QVERIFY(mail.ccList.isEmpty() && mail.bccList.isEmpty());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOrderMail)
#include "tst_ordermail.moc"
