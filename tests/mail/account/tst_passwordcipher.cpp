// PasswordEnciphered values travel in the maker's account file to every
// system: a value made by one build must open in every other. The values
// below were made once by the Linux build (OpenSSL) with
// "orbek --encipher-mail-password" (v1) or with Python's cryptography
// package (v2); the Windows build (CNG) must read them as they are.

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
        QTest::addColumn<QString>("server");   // MailServerHost of the account that reads it
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::addColumn<QString>("refusal");
        const QString changed = QStringLiteral("değer bu programla üretilmemiş ya da sonradan değiştirilmiş");
        QTest::newRow("v1, Turkish letters and quotes")
            << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8="
            << "posta.zev.example:587" << QStringLiteral("Şifre ğüİ 1 \"=;") << QString();
        QTest::newRow("v1, longer than one block")
            << "v1:kABpheL2KuAIw1uh1sUPrfsmYdMStmigSm9SJek3g+tP/mJG7vAKiGe+nYk8/JK8BqYqX8UqJE/tacWOIGw7RGnVXN/"
               "26im5zDBK7iyAqa+NMg=="
            << "kotu.example" << QStringLiteral("Bakım hizmeti 2024: on altı bayttan uzun bir parola!") << QString();
        // The first value with one bit changed in the tag, then in the
        // ciphertext.
        QTest::newRow("v1, tag changed") << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf4="
                                         << "posta.zev.example:587" << QString() << changed;
        QTest::newRow("v1, ciphertext changed") << "v1:XDOVsk0zn7xeUpZ98t7gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8="
                                                << "posta.zev.example:587" << QString() << changed;
        // Made with the same key for "orbek other purpose" (Python's
        // cryptography package): the purpose is bound in, so it must not
        // open as a mail password.
        QTest::newRow("v1, made for another purpose")
            << "v1:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1Ngn8PJ9sYxoqUdt7gk8EagQ=="
            << "posta.zev.example:587" << QString() << changed;
        // Made with Python's cryptography package for mailbox
        // siparis@zev.example on posta.zev.example, port 587.
        const QString v2 = QStringLiteral("v2:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1OPoqgEeBmQDZ+PwrkMV9Oeg==");
        const QString otherAccount = QStringLiteral("için üretilmemiş ya da sonradan değiştirilmiş; bu hesap için "
                                                    "\"orbek --encipher-mail-password --account DOSYA\" ile yeniden "
                                                    "üretin");
        QTest::newRow("v2, its own account")
            << v2 << "posta.zev.example:587" << QStringLiteral("Şifre ğüİ 2") << QString();
        QTest::newRow("v2, copied into an account with another host")
            << v2 << "kotu.example:587" << QString() << otherAccount;
        QTest::newRow("v2, the same host on another port")
            << v2 << "posta.zev.example:2525" << QString() << otherAccount;
    }
    void valueFromAnotherBuild()
    {
        QFETCH(QString, enciphered);
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        const MailAccount account = MailAccountAddress(QStringLiteral("siparis@zev.example"), server);
        if (!password.isEmpty()) {
            QCOMPARE(DecipherMailPassword(enciphered, account), password);
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered, account); });
        QVERIFY2(message.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: ")), qPrintable(message));
        QVERIFY2(message.endsWith(refusal), qPrintable(message));
    }

    // A v2 value opens only for the mailbox it was made for.
    void v2ValueBindsTheMailbox()
    {
        const MailAccount maker =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("posta.zev.example:587"));
        const MailAccount other =
            MailAccountAddress(QStringLiteral("baska@zev.example"), QStringLiteral("posta.zev.example:587"));
        const QString enciphered = EncipherMailPassword(QStringLiteral("parola-9"), maker);
        QVERIFY(enciphered.startsWith(QLatin1String("v2:")));
        QCOMPARE(DecipherMailPassword(enciphered, maker), QStringLiteral("parola-9"));
        const QString message = ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered, other); });
        QVERIFY2(message.contains(QStringLiteral("MakerMailbox baska@zev.example")), qPrintable(message));
    }

    // The POSIX build loads the system's cipher library on first use. Run
    // as is, a password goes there and back; run by the test
    // tst_passwordcipher_without_library, a library of that name without
    // the cipher comes first, and both ways say so instead of failing
    // silently or crashing.
    void cipherLibraryAsFound()
    {
        const QString password = QStringLiteral("Gizli parola ğ");
        const MailAccount account = MailAccountAddress(QStringLiteral("a@b.example"), QStringLiteral("127.0.0.1"));
        if (qEnvironmentVariableIsEmpty("ORBEK_TEST_CIPHER_LIBRARY_LACKS_CIPHER")) {
            QCOMPARE(DecipherMailPassword(EncipherMailPassword(password, account), account), password);
            return;
        }
        const QString enciphering = ThrownMessage<MailAccountError>([&] { EncipherMailPassword(password, account); });
        QVERIFY2(enciphering.startsWith(QStringLiteral("Parola şifrelenemedi: şifreleme kitaplığı yüklenemedi (")),
                 qPrintable(enciphering));
        QVERIFY2(enciphering.contains(QStringLiteral("EVP_CIPHER_CTX_new")), qPrintable(enciphering));
        const QString deciphering = ThrownMessage<MailAccountError>([&] {
            DecipherMailPassword("v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8=", account);
        });
        QVERIFY2(
            deciphering.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: şifreleme kitaplığı yüklenemedi (")),
            qPrintable(deciphering));
    }
};

QTEST_GUILESS_MAIN(TestPasswordCipher)
#include "tst_passwordcipher.moc"
