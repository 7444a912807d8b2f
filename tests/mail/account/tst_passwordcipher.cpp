// PasswordEnciphered values travel in the maker's account file to every
// system: a value made by one build must open in every other. The values
// below were made once by the Linux build (OpenSSL) with
// "orbek --encipher-mail-password"; the Windows build (CNG) must read them
// as they are.

#include "MailAccount.h"
#include "PasswordCipher.h"
#include "ThrownMessage.h"

#include <QtTest>

using namespace orbek;
using orbek::test::ThrownMessage;

class TestPasswordCipher : public QObject
{
    Q_OBJECT

private slots:
    void valueFromAnotherBuild_data()
    {
        QTest::addColumn<QString>("enciphered");
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::newRow("Turkish letters and quotes")
            << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8="
            << QStringLiteral("Şifre ğüİ 1 \"=;");
        QTest::newRow("longer than one block")
            << "v1:kABpheL2KuAIw1uh1sUPrfsmYdMStmigSm9SJek3g+tP/mJG7vAKiGe+nYk8/JK8BqYqX8UqJE/tacWOIGw7RGnVXN/"
               "26im5zDBK7iyAqa+NMg=="
            << QStringLiteral("Bakım hizmeti 2024: on altı bayttan uzun bir parola!");
        // The first value with one bit changed in the tag, then in the
        // ciphertext.
        QTest::newRow("tag changed") << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf4="
                                     << QString();
        QTest::newRow("ciphertext changed")
            << "v1:XDOVsk0zn7xeUpZ98t7gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8=" << QString();
        // Made with the same key for "orbek other purpose" (Python's
        // cryptography package): the purpose is bound in, so it must not
        // open as a mail password.
        QTest::newRow("made for another purpose")
            << "v1:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1Ngn8PJ9sYxoqUdt7gk8EagQ==" << QString();
    }
    void valueFromAnotherBuild()
    {
        QFETCH(QString, enciphered);
        QFETCH(QString, password);
        if (!password.isEmpty()) {
            QCOMPARE(DecipherMailPassword(enciphered), password);
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered); });
        QCOMPARE(message, QStringLiteral("PasswordEnciphered çözülemedi: değer bu programla üretilmemiş ya da "
                                         "sonradan değiştirilmiş"));
    }

    // The POSIX build loads the system's cipher library on first use. Run
    // as is, a password goes there and back; run by the test
    // tst_passwordcipher_without_library, a library of that name without
    // the cipher comes first, and both ways say so instead of failing
    // silently or crashing.
    void cipherLibraryAsFound()
    {
        const QString password = QStringLiteral("Gizli parola ğ");
        if (qEnvironmentVariableIsEmpty("ORBEK_TEST_CIPHER_LIBRARY_LACKS_CIPHER")) {
            QCOMPARE(DecipherMailPassword(EncipherMailPassword(password)), password);
            return;
        }
        const QString enciphering = ThrownMessage<MailAccountError>([&] { EncipherMailPassword(password); });
        QVERIFY2(enciphering.startsWith(QStringLiteral("Parola şifrelenemedi: şifreleme kitaplığı yüklenemedi (")),
                 qPrintable(enciphering));
        QVERIFY2(enciphering.contains(QStringLiteral("EVP_CIPHER_CTX_new")), qPrintable(enciphering));
        const QString deciphering = ThrownMessage<MailAccountError>(
            [&] { DecipherMailPassword("v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8="); });
        QVERIFY2(
            deciphering.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: şifreleme kitaplığı yüklenemedi (")),
            qPrintable(deciphering));
    }
};

QTEST_GUILESS_MAIN(TestPasswordCipher)
#include "tst_passwordcipher.moc"
