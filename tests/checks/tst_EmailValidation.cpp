#include "EmailValidation.h"

#include <QtTest>

#include <climits>

using namespace orbek;

class TestEmailValidation : public QObject
{
    Q_OBJECT

private slots:
    void validate_data();
    void validate();
    void allowedCharacters();
    void checkEmailField_data();
    void checkEmailField();
    void errorText_data();
    void errorText();
};

namespace {

// Values a caller might leave in Code and Position; the validator must keep
// them wherever it has nothing to report.
constexpr int UntouchedCode = 4711;
constexpr int UntouchedPosition = -4711;

QString repeated(char c, int count)
{
    return QString(count, QLatin1Char(c));
}

// A domain of exactly `length` characters that is acceptable on its own.
QString domainOfLength(int length)
{
    return repeated('d', length - 5) + QStringLiteral(".test");
}

void addRow(const char *name, const QString &input, bool result, int code, int position)
{
    QTest::newRow(name) << input << result << code << position;
}

} // namespace

void TestEmailValidation::validate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("position");

    // Acceptable addresses.
    addRow("first.last", "first.last@domain.test", true, 0, 0);
    addRow("mixed case", "First.Last@Domain.TEST", true, 0, 0);
    addRow("subdomain", "user@mail.domain.test", true, 0, 0);
    addRow("example.com", "user@example.com", true, 0, 0);
    addRow("shortest, 6 characters", "a@b.cd", true, 0, 0);
    addRow("hyphen inside label", "user@do-main.test", true, 0, 0);
    addRow("hyphen leads top-level label", "user@domain.-test", true, 0, 0);
    addRow("hyphen ends top-level label", "user@domain.test-", true, 0, 0);
    addRow("percent in user name", "user%x@domain.test", true, 0, 0);
    addRow("underscore in domain", "user@do_main.test", true, 0, 0);
    addRow("hyphens in user name", "-user-@domain.test", true, 0, 0);
    addRow("other signs anywhere", "$'+/_@$'+/_.ab", true, 0, 0);

    // Too short a top-level label.
    addRow("a@b.c", "a@b.c", false, 9, 0);
    addRow("one-letter top-level", "user@domain.o", false, 9, 0);

    // Empty, no at sign, refused characters.
    addRow("empty", "", false, 2, 0);
    addRow("three blanks", "   ", false, 1, 0);
    addRow("no at sign", "user", false, 1, 0);
    addRow("missing at sign outranks refused char", "üser", false, 1, 0);
    addRow("blank before", " user@domain.test", false, 5, 1);
    addRow("blank after", "user@domain.test ", false, 5, 17);
    addRow("hash", "user#x@domain.test", false, 5, 5);
    addRow("Turkish letter first", "çuser@domain.test", false, 5, 1);
    addRow("Turkish letter in user name", "kullanıcı@domain.test", false, 5, 7);
    addRow("Turkish letter in domain", "user@dömain.test", false, 5, 7);
    addRow("capital dotted I", "user@İzmir.test", false, 5, 6);
    addRow("character outside the BMP",
           QString::fromUtf8("us\xF0\x9F\x98\x80"
                             "er@domain.test"),
           false, 5, 3);
    addRow("NUL", QStringLiteral("user") + QChar(0) + QStringLiteral("@domain.test"), false, 5, 5);
    addRow("CR LF after", "user@domain.test\r\n", false, 5, 17);
    addRow("refused char outranks later faults", "@@..#", false, 5, 5);

    // Empty user name or domain, missing dot.
    addRow("no user name", "@domain.test", false, 6, 0);
    addRow("at sign alone", "@", false, 6, 0);
    addRow("no domain", "user@", false, 7, 0);
    addRow("no dot in domain", "user@domain", false, 8, 0);

    // Second at sign.
    addRow("doubled at sign", "user@@domain.test", false, 10, 6);
    addRow("at sign after domain", "user@domain.test@x", false, 10, 17);
    addRow("second address", "a@b.c@d.e", false, 10, 6);
    addRow("doubled dot before second at", "user@b..c@d", false, 5, 7);
    addRow("second at before hyphen fault", "user@-a@b.test", false, 10, 8);
    addRow("trailing dot before second at", "user@a@b.", false, 5, 9);
    addRow("second at sign, no dot", "user@ab@cd", false, 10, 8);

    // Dots in the user name.
    addRow("leading dot in user name", ".user@domain.test", false, 5, 1);
    addRow("trailing dot in user name", "user.@domain.test", false, 5, 5);
    addRow("doubled dot in user name", "us..er@domain.test", false, 5, 3);
    addRow("trailing dot before doubled dot", "a..b.@x.test", false, 5, 5);
    addRow("leftmost doubled dot", "a.b..c..d@x.test", false, 5, 4);

    // Dots and hyphens in the domain.
    addRow("leading dot in domain", "user@.domain.test", false, 5, 6);
    addRow("trailing dot in domain", "user@domain.test.", false, 5, 17);
    addRow("doubled dot in domain", "user@domain..test", false, 5, 12);
    addRow("trailing dot before doubled dot", "user@a..b.", false, 5, 10);
    addRow("hyphen leads label", "user@-domain.test", false, 5, 6);
    addRow("hyphen ends label", "user@domain-.test", false, 5, 12);
    addRow("label of one hyphen", "a@-.test", false, 5, 3);
    addRow("hyphen ends second label", "user@a.b-.test", false, 5, 9);

    // Length bounds: 64 for the user name, 256 for the domain, the domain
    // measured first.
    const QString user64 = repeated('u', 64);
    const QString user65 = repeated('u', 65);
    QTest::newRow("user name of 64") << user64 + '@' + domainOfLength(10) << true << 0 << 0;
    QTest::newRow("user name of 65") << user65 + '@' + domainOfLength(10) << false << 3 << 0;
    QTest::newRow("domain of 256") << "user@" + domainOfLength(256) << true << 0 << 0;
    QTest::newRow("domain of 257") << "user@" + domainOfLength(257) << false << 4 << 0;
    QTest::newRow("both too long") << user65 + '@' + domainOfLength(257) << false << 4 << 0;
    QTest::newRow("user name of 65, domain of 256") << user65 + '@' + domainOfLength(256) << false << 3 << 0;
    QTest::newRow("domain of 257 before leading dot") << "user@." + domainOfLength(256) << false << 4 << 0;
    QTest::newRow("user name of 65 before leading dot") << '.' + repeated('u', 64) + "@domain.test" << false << 3 << 0;
}

void TestEmailValidation::validate()
{
    QFETCH(QString, input);
    QFETCH(bool, result);
    QFETCH(int, code);
    QFETCH(int, position);

    // Preset as CheckEmailField presets them.
    int gotCode = 0;
    int gotPosition = 0;
    QCOMPARE(ValidateEmailAddress(input, gotCode, gotPosition), result);
    QCOMPARE(gotCode, code);
    QCOMPARE(gotPosition, position);

    // The UTF-8 form of the same text gives the same answer.
    const QByteArray utf8 = input.toUtf8();
    gotCode = 0;
    gotPosition = 0;
    QCOMPARE(ValidateEmailAddress(QUtf8StringView(utf8), gotCode, gotPosition), result);
    QCOMPARE(gotCode, code);
    QCOMPARE(gotPosition, position);

    // Code is written only with a false result, Position only with 5 and 10.
    const bool hasPosition = code == EmailErrorInvalidChar || code == EmailErrorSecondAtSign;
    for (bool viaUtf8 : {false, true}) {
        gotCode = UntouchedCode;
        gotPosition = UntouchedPosition;
        const bool got = viaUtf8 ? ValidateEmailAddress(QUtf8StringView(utf8), gotCode, gotPosition)
                                 : ValidateEmailAddress(input, gotCode, gotPosition);
        QCOMPARE(got, result);
        QCOMPARE(gotCode, result ? UntouchedCode : code);
        QCOMPARE(gotPosition, hasPosition ? position : UntouchedPosition);
    }
}

// Every byte value, placed inside an otherwise acceptable address, passes
// exactly when it is one of the 71 allowed characters; in single-byte text
// (code page 1254) and in a QString alike.
void TestEmailValidation::allowedCharacters()
{
    const QByteArray members = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "abcdefghijklmnopqrstuvwxyz$%'+-./@_";
    QCOMPARE(members.size(), 71);
    QCOMPARE(EmailAllowedChars.size(), 71);

    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const bool member = members.contains(static_cast<char>(byte));
        QVERIFY2(EmailAllowedChars.contains(byte) == member, QByteArray::number(b));
        if (byte == '@')
            continue; // a second at sign has its own code

        const QByteArray bytes = QByteArray("us") + static_cast<char>(byte) + "er@domain.test";
        const QString text = QStringLiteral("us") + QChar(char16_t(byte)) + QStringLiteral("er@domain.test");
        for (bool viaBytes : {true, false}) {
            int code = 0;
            int position = 0;
            const bool ok = viaBytes ? ValidateEmailAddress(QUtf8StringView(bytes), code, position)
                                     : ValidateEmailAddress(text, code, position);
            const QByteArray what = QByteArray::number(b) + (viaBytes ? " as byte" : " as QChar");
            QVERIFY2(ok == member, what);
            QVERIFY2(code == (member ? 0 : 5), what);
            QVERIFY2(position == (member ? 0 : 3), what);
        }
    }
}

void TestEmailValidation::checkEmailField_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");

    const QString label = QStringLiteral("E-Posta ");
    QTest::newRow("empty, required") << label << QString("") << false << false << QStringLiteral("E-Posta  girilmemiş");
    QTest::newRow("null, required") << label << QString() << false << false << QStringLiteral("E-Posta  girilmemiş");
    QTest::newRow("no at sign") << label << QStringLiteral("user") << false << false
                                << QStringLiteral("E-Posta  Girilen email adresinde @ sembolü eksik");
    QTest::newRow("doubled dot, with position")
        << label << QStringLiteral("user@domain..test") << false << false
        << QStringLiteral("E-Posta  Girilen email adresinde geçersiz karakter var Yeri : 12");
    QTest::newRow("second at sign, with position")
        << label << QStringLiteral("user@@domain.test") << false << false
        << QStringLiteral("E-Posta  Girilen email adresinde birden fazla @ sembolü var Yeri : 6");
    QTest::newRow("three-digit position")
        << label << repeated('a', 122) + QStringLiteral("#@x.test") << false << false
        << QStringLiteral("E-Posta  Girilen email adresinde geçersiz karakter var Yeri : 123");
    QTest::newRow("other label, no position")
        << QStringLiteral("Yedek E-Posta ") << QStringLiteral("user@domain") << true << false
        << QStringLiteral("Yedek E-Posta  Email adresinde domain uzantısı yok "
                          "(.com.tr,com.net,org,gov.tr,gov...)");
    QTest::newRow("too short top-level") << label << QStringLiteral("a@b.c") << false << false
                                         << QStringLiteral("E-Posta  Geçersiz genel domain");
    QTest::newRow("empty, optional") << label << QString("") << true << true << label;
    QTest::newRow("null, optional") << label << QString() << true << true << label;
    QTest::newRow("one blank, optional") << label << QStringLiteral(" ") << true << false
                                         << QStringLiteral("E-Posta  Girilen email adresinde @ sembolü eksik");
    QTest::newRow("one blank, required") << label << QStringLiteral(" ") << false << false
                                         << QStringLiteral("E-Posta  Girilen email adresinde @ sembolü eksik");
    QTest::newRow("acceptable, required") << label << QStringLiteral("user@domain.test") << false << true << label;
    QTest::newRow("acceptable, optional") << label << QStringLiteral("user@domain.test") << true << true << label;
}

void TestEmailValidation::checkEmailField()
{
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(bool, allowEmpty);
    QFETCH(bool, result);
    QFETCH(QString, message);

    QString got = label;
    QCOMPARE(CheckEmailField(value, got, allowEmpty), result);
    QCOMPARE(got, message);
}

void TestEmailValidation::errorText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0 << QStringLiteral("Bilinmeyen bir hata oluştu");
    QTest::newRow("1") << 1 << QStringLiteral("Girilen email adresinde @ sembolü eksik");
    QTest::newRow("2") << 2 << QStringLiteral("Girilen email adresi çok kısa");
    QTest::newRow("3") << 3 << QStringLiteral("Girilen email adreside kullanıcı adı çok uzun");
    QTest::newRow("4") << 4 << QStringLiteral("Girilen email adresinde alan adı çok uzun");
    QTest::newRow("5") << 5 << QStringLiteral("Girilen email adresinde geçersiz karakter var");
    QTest::newRow("6") << 6 << QStringLiteral("Email adresinde kullanıcı adı yok");
    QTest::newRow("7") << 7 << QStringLiteral("Email adresinde alan adı yok");
    QTest::newRow("8") << 8
                       << QStringLiteral("Email adresinde domain uzantısı yok (.com.tr,com.net,org,gov.tr,gov...)");
    QTest::newRow("9") << 9 << QStringLiteral("Geçersiz genel domain");
    QTest::newRow("10") << 10 << QStringLiteral("Girilen email adresinde birden fazla @ sembolü var");

    const QString invalid = QStringLiteral(" Geçersiz Hata Kodu ");
    QTest::newRow("-1") << -1 << invalid;
    QTest::newRow("11") << 11 << invalid;
    QTest::newRow("-2") << -2 << invalid;
    QTest::newRow("1000") << 1000 << invalid;
    QTest::newRow("INT_MIN") << INT_MIN << invalid;
    QTest::newRow("INT_MAX") << INT_MAX << invalid;
}

void TestEmailValidation::errorText()
{
    QFETCH(int, code);
    QFETCH(QString, text);

    QCOMPARE(EmailErrorText(code), text);
    if (code >= 0 && code <= 10)
        QCOMPARE(EmailErrorMessages[static_cast<std::size_t>(code)], QStringView(text));
}

QTEST_GUILESS_MAIN(TestEmailValidation)
#include "tst_EmailValidation.moc"
