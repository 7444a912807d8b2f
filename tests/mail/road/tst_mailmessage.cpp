// The message's wire form: address reading, header order and formats,
// encoded words, the date, quoted-printable, line breaks, dot-stuffing.
#include "MailMessage.h"

#include <QtTest>

#include <ctime>

using namespace orbek;

namespace {

// Reads back what encodedWords() wrote.
QString decodeWords(const QByteArray &folded)
{
    QByteArray utf8;
    for (QByteArray word : folded.split('\n')) {
        word = word.trimmed();
        if (!word.startsWith("=?utf-8?B?") || !word.endsWith("?="))
            return QStringLiteral("<not an encoded word: %1>").arg(QString::fromLatin1(word));
        utf8 += QByteArray::fromBase64(word.mid(10, word.size() - 12));
    }
    return QString::fromUtf8(utf8);
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=') {
            if (in.mid(i + 1, 2) == "\r\n") {
                i += 2;
                continue;
            }
            out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace

class TestMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void parseAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("order form, no blank") << "ZEV Otomatik Siparis Sistemi<a@b.test>"
                                              << "ZEV Otomatik Siparis Sistemi"
                                              << "a@b.test";
        QTest::newRow("blank before <") << "Ad Soyad <a@b.test>"
                                        << "Ad Soyad"
                                        << "a@b.test";
        QTest::newRow("quoted name") << "\"Ad \\\"Lakap\\\"\" <a@b.test>"
                                     << "Ad \"Lakap\""
                                     << "a@b.test";
        QTest::newRow("angle only") << "<a@b.test>"
                                    << ""
                                    << "a@b.test";
        QTest::newRow("bare") << " a@b.test "
                              << ""
                              << "a@b.test";
        QTest::newRow("unclosed <") << "x<a@b.test"
                                    << ""
                                    << "x<a@b.test";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void parseAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, address);
        const MailAddress a = MailAddress::parse(text);
        QCOMPARE(a.name, name);
        QCOMPARE(a.address, address);
    }

    void headersInOrderWithTheirFormats()
    {
        MailMessage m;
        m.date = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
        m.priority = MailPriority::High;
        m.sender.address = QStringLiteral("maker@zev.test");
        m.recipients = {MailAddress{QString(), QStringLiteral("maker@zev.test")}};
        m.setFromText(QStringLiteral("ZEV Otomatik Siparis Sistemi<musteri@ornek.test>"));
        m.subject = QStringLiteral("Referans No=42 icin Yillik Guncelleme Siparisi");
        m.body = QStringLiteral("satır");
        m.setExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("ZEV Mail Sender"));

        const QByteArray expected = "From: \"ZEV Otomatik Siparis Sistemi\" <musteri@ornek.test>\r\n"
                                    "Subject: Referans No=42 icin Yillik Guncelleme Siparisi\r\n"
                                    "To: maker@zev.test\r\n"
                                    "Sender: maker@zev.test\r\n"
                                    "Date: "
                                    + MailMessage::formatDate(m.date)
                                    + "\r\n"
                                      "X-Priority: 2\r\n"
                                      "X-Mailer: ZEV Mail Sender\r\n"
                                      "MIME-Version: 1.0\r\n"
                                      "Content-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Transfer-Encoding: quoted-printable\r\n"
                                      "\r\n"
                                      "sat=C4=B1r\r\n";
        QCOMPARE(m.toWire(BodyEncoding::QuotedPrintable), expected);
    }

    void emptyFieldsWriteNoHeader()
    {
        MailMessage m;
        // Only what is always there: the MIME lines, an empty line, and one
        // empty content line for the empty body.
        QCOMPARE(m.toWire(BodyEncoding::EightBit),
                 QByteArray("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: 8bit\r\n\r\n\r\n"));
    }

    void clearEmptiesEverything()
    {
        MailMessage m;
        m.date = QDateTime::currentDateTime();
        m.priority = MailPriority::High;
        m.setFromText(QStringLiteral("A<a@b.test>"));
        m.sender.address = QStringLiteral("s@b.test");
        m.recipients = {MailAddress{QString(), QStringLiteral("r@b.test")}};
        m.ccList = m.recipients;
        m.bccList = m.recipients;
        m.subject = QStringLiteral("konu");
        m.body = QStringLiteral("gövde");
        m.setExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("x"));
        m.clear();
        QCOMPARE(m.toWire(BodyEncoding::EightBit), MailMessage().toWire(BodyEncoding::EightBit));
        QVERIFY(!m.date.isValid());
        QCOMPARE(m.priority, MailPriority::Normal);
        QVERIFY(m.recipients.isEmpty() && m.ccList.isEmpty() && m.bccList.isEmpty() && m.extraHeaders.isEmpty());
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("expected"); // empty: encoded words expected
        QTest::newRow("plain") << "Ad Soyad" << QByteArray("\"Ad Soyad\" <a@b.test>");
        QTest::newRow("quote and backslash escaped") << "A \"B\" \\C" << QByteArray("\"A \\\"B\\\" \\\\C\" <a@b.test>");
        QTest::newRow("Turkish letters") << "Çağrı Öztürk" << QByteArray();
        QTest::newRow("looks like an encoded word") << "=?utf-8?B?eA==?=" << QByteArray();
        QTest::newRow("control character") << "A\tB" << QByteArray();
    }
    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, expected);
        const QByteArray out = MailMessage::formatMailbox(MailAddress{name, QStringLiteral("a@b.test")});
        if (!expected.isEmpty()) {
            QCOMPARE(out, expected);
            return;
        }
        QVERIFY(out.endsWith(" <a@b.test>"));
        QCOMPARE(decodeWords(out.left(out.size() - 11)), name);
    }

    void encodedWordsSplitOnCharacters()
    {
        // Long enough for several words; two-, three- and four-octet letters.
        const QString text = QStringLiteral("Yıllık güncelleme siparişi — ĞÜŞİÖÇ ğüşıöç € 😀 ").repeated(4);
        const QByteArray out = MailMessage::headerText(text);
        const QList<QByteArray> lines = out.split('\n');
        QVERIFY(lines.size() > 3);
        for (const QByteArray &line : lines) {
            const QByteArray word = line.trimmed();
            QVERIFY2(word.size() <= 75, word.constData());
            // Each word decodes on its own to whole characters.
            const QByteArray octets = QByteArray::fromBase64(word.mid(10, word.size() - 12));
            QVERIFY(!QString::fromUtf8(octets).contains(QChar::ReplacementCharacter));
        }
        QCOMPARE(decodeWords(out), text);
    }

    void headerValuesStayOnOneLine()
    {
        MailMessage m;
        m.subject = QStringLiteral("a\r\nBcc: x@y.test\rb\nc");
        m.setFromText(QStringLiteral("Ad\r\nX: y<a@b.test>"));
        const QByteArray block = m.headerBlock(BodyEncoding::EightBit);
        QVERIFY(block.contains("Subject: a Bcc: x@y.test b c\r\n"));
        QVERIFY(block.contains("From: \"Ad X: y\" <a@b.test>\r\n"));
        QCOMPARE(block.count('\n'), 5);
    }

    void dateFormat_data()
    {
        // TZ in the one form that both the C library on POSIX systems and the
        // Windows C runtime read: a three-letter name, then the hours (and
        // minutes) west of UTC. The runtime misreads POSIX's "<+03>-3".
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("+0300") << QByteArray("TRT-3") << QByteArray("Tue, 05 Mar 2024 00:00:00 +0300");
        QTest::newRow("UTC") << QByteArray("UTC0") << QByteArray("Tue, 05 Mar 2024 00:00:00 +0000");
        QTest::newRow("-0330") << QByteArray("NST3:30") << QByteArray("Tue, 05 Mar 2024 00:00:00 -0330");
    }
    void dateFormat()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QByteArray, expected);
        const QByteArray old = qgetenv("TZ");
        qputenv("TZ", tz);
        tzset();
        const QByteArray out = MailMessage::formatDate(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        if (old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
        tzset();
        QCOMPARE(out, expected);
    }

    void lineBreaksBecomeCrLf()
    {
        QCOMPARE(MailMessage::normalizeLineBreaks(QStringLiteral("a\r\nb\nc\rd\r\r\ne\n\r")),
                 QStringLiteral("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\n"));
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("plain") << QByteArray("abc\r\n") << QByteArray("abc\r\n");
        QTest::newRow("equals sign") << QByteArray("a=b\r\n") << QByteArray("a=3Db\r\n");
        QTest::newRow("trailing blank and tab") << QByteArray("a \r\nb\t\r\n") << QByteArray("a=20\r\nb=09\r\n");
        QTest::newRow("inner blank kept") << QByteArray("a b\r\n") << QByteArray("a b\r\n");
        QTest::newRow("Turkish") << QString("İş").toUtf8() + "\r\n" << QByteArray("=C4=B0=C5=9F\r\n");
        QTest::newRow("soft break at 75") << QByteArray(80, 'x') + "\r\n"
                                          << QByteArray(75, 'x') + "=\r\n" + QByteArray(5, 'x') + "\r\n";
        QTest::newRow("escape not split") << QByteArray(74, 'x') + "=\r\n" << QByteArray(74, 'x') + "=\r\n=3D\r\n";
    }
    void quotedPrintable()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        const QByteArray encoded = MailMessage::encodeQuotedPrintable(in);
        QCOMPARE(encoded, out);
        QCOMPARE(decodeQuotedPrintable(encoded), in);
        for (const QByteArray &line : encoded.split('\n'))
            QVERIFY(line.size() <= 77); // 76 and the CR
    }

    void quotedPrintableRoundTripsLongTurkishText()
    {
        const QByteArray in =
            QStringLiteral("Güncellenecek programlar: ŞİRKET ÖN MUHASEBE, ÇEK-SENET; ").repeated(9).toUtf8()
            + "\r\n.\r\n";
        const QByteArray encoded = MailMessage::encodeQuotedPrintable(in);
        QCOMPARE(decodeQuotedPrintable(encoded), in);
        for (const QByteArray &line : encoded.split('\n'))
            QVERIFY(line.size() <= 77);
    }

    void dotStuffing()
    {
        QCOMPARE(MailMessage::dotStuff(".a\r\nb.\r\n.\r\n..\r\n"), QByteArray("..a\r\nb.\r\n..\r\n...\r\n"));
        QCOMPARE(MailMessage::dotStuff("a\r\n"), QByteArray("a\r\n"));
    }

    void eightBitOnlyForShortLines()
    {
        MailMessage m;
        m.body = QString(998, QLatin1Char('x'));
        QVERIFY(m.bodyFitsEightBit());
        m.body += QLatin1Char('y');
        QVERIFY(!m.bodyFitsEightBit());
        m.body = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QVERIFY(!m.bodyFitsEightBit());
    }
};

QTEST_GUILESS_MAIN(TestMailMessage)
#include "tst_mailmessage.moc"
