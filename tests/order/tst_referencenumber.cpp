// The customer's reference number: where it comes from, what counts as one,
// and how the order shows it.
#include "ConfigFolder.h"
#include "ProgramInputs.h"
#include "ProgramOptions.h"
#include "ReferenceNumber.h"
#include "SettingsFile.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <limits>
#ifdef Q_OS_WIN
#include <io.h> // dup, dup2, close
#else
#include <unistd.h>
#endif

using namespace orbek;

namespace {

// Checks how a text becomes a 64-bit reference number, how the number is shown, and which source
// supplies it: the option or the settings file. Each failing row names a Problem, and problemIs
// recognises that kind by the wording of the message. The sources test goes through process-wide
// state: it sets the current options, may write the settings file, and redirects standard error
// with StderrCapture while the number is obtained. cleanup resets the options and deletes the file
// after each row, so no row sees what an earlier one left.
enum class Problem { None, Empty, NotANumber, OutOfRange, Missing, TooLarge };
} // namespace
// The macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(Problem)

namespace {

// Matches only the fixed pieces of a message, because the source's name and the rejected text
// vary. A reworded message must be changed here too.
bool problemIs(const QString &problem, Problem kind)
{
    switch (kind) {
    case Problem::None: return problem.isEmpty();
    // The leading blank demands something in front of the word, as in "kaynak boş".
    case Problem::Empty: return problem.endsWith(QStringLiteral(" boş"));
    case Problem::NotANumber: return problem.contains(QStringLiteral(" bir tam sayı değil: "));
    case Problem::OutOfRange: return problem.contains(QStringLiteral(" 64 bitlik tam sayı aralığının dışında: "));
    case Problem::Missing: return problem.startsWith(QStringLiteral("referans numarası verilmedi"));
    case Problem::TooLarge:
        return problem.endsWith(QStringLiteral(" okunmadı: dosya çok büyük (en çok 1 MiB olabilir)"));
    }
    return false;
}

// A failed QVERIFY records the failure and leaves this helper only; the caller runs on. The file
// is closed, and its content flushed, when the QFile goes out of scope.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Catches what is written to standard error while it lives.
class StderrCapture
{
public:
    // Redirects the descriptor, not just the stdio stream, so output that bypasses stdio is caught
    // as well. The first flush sends older buffered text to the real standard error, and dup keeps
    // a way back to it.
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = dup(fileno(stderr));
        m_file = std::tmpfile();
        dup2(fileno(m_file), fileno(stderr));
    }
    // Puts standard error back even if finish() was never reached; after finish() it does nothing.
    ~StderrCapture() { restore(); }

    // Returns the caught text and ends the capture. Call it once: it closes the file. Standard
    // error is restored first, so later test reports go to their usual place.
    QString finish()
    {
        restore();
        // The duplicated descriptor shares the file's position, which the writes have left at the
        // end; without the rewind nothing would be read.
        std::rewind(m_file);
        QByteArray bytes;
        char buffer[512];
        size_t n;
        // Reads in pieces until fread returns 0; 1200 bytes would come as 512, 512 and 176.
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            bytes.append(buffer, int(n));
        std::fclose(m_file);
        m_file = nullptr;
        // The program writes UTF-8 on every system, whatever the code page.
        return QString::fromUtf8(bytes);
    }

private:
    void restore()
    {
        // Makes a second call harmless, since finish() and the destructor both come here.
        if (m_saved < 0)
            return;
        // Must precede dup2, or text still in the buffer would go to the real standard error and
        // be missing from the capture.
        std::fflush(stderr);
        dup2(m_saved, fileno(stderr));
        close(m_saved);
        m_saved = -1;
    }
    int m_saved = -1;
    std::FILE *m_file = nullptr;
};

} // namespace

class ReferenceNumberTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Comes before any test asks for SettingsFile::path(), because cleanup deletes the file at
        // that path.
        test::UsePrivateConfigFolder(m_config.path());
        // Grouping would show up here if the text ever went through a locale.
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    }

    // Qt Test calls this after every data row. Without it the "no file, no option" row would find
    // the settings file of the row before. Removing a file that is not there just returns false.
    void cleanup()
    {
        ProgramOptions::setCurrent(ProgramOptions());
        QFile::remove(SettingsFile::path());
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<Problem>("problem");

        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        // A valid zero gives the same number as every failure; only the empty problem tells them
        // apart.
        QTest::newRow("zero") << "0" << qint64(0) << Problem::None;
        QTest::newRow("plain") << "1234567" << qint64(1234567) << Problem::None;
        QTest::newRow("negative") << "-42" << qint64(-42) << Problem::None;
        QTest::newRow("plus sign") << "+42" << qint64(42) << Problem::None;
        // Blanks and tabs are dropped at the ends only; a blank between digits, as in "1 234",
        // makes the text invalid.
        QTest::newRow("blanks around") << "  77\t" << qint64(77) << Problem::None;
        QTest::newRow("leading zeros") << "000123" << qint64(123) << Problem::None;
        QTest::newRow("int64 max") << "9223372036854775807" << max << Problem::None;
        // The lowest value has no positive counterpart in 64 bits, so reading the digits first and
        // negating afterwards would overflow here.
        QTest::newRow("int64 min") << "-9223372036854775808" << min << Problem::None;
        // One step past either end gives 0 and a problem, not the nearest value in range.
        QTest::newRow("max + 1") << "9223372036854775808" << qint64(0) << Problem::OutOfRange;
        QTest::newRow("min - 1") << "-9223372036854775809" << qint64(0) << Problem::OutOfRange;
        QTest::newRow("far out of range") << "123456789012345678901234567890" << qint64(0) << Problem::OutOfRange;
        QTest::newRow("empty") << "" << qint64(0) << Problem::Empty;
        QTest::newRow("blanks only") << "   " << qint64(0) << Problem::Empty;
        QTest::newRow("letters") << "abc" << qint64(0) << Problem::NotANumber;
        QTest::newRow("trailing letter") << "12a" << qint64(0) << Problem::NotANumber;
        QTest::newRow("sign alone") << "-" << qint64(0) << Problem::NotANumber;
        QTest::newRow("two signs") << "--5" << qint64(0) << Problem::NotANumber;
        QTest::newRow("grouped with dot") << "1.234" << qint64(0) << Problem::NotANumber;
        QTest::newRow("grouped with blank") << "1 234" << qint64(0) << Problem::NotANumber;
        QTest::newRow("hexadecimal") << "0x10" << qint64(0) << Problem::NotANumber;
        QTest::newRow("exponent") << "1e3" << qint64(0) << Problem::NotANumber;
        // These are digits to Unicode, and QChar::isDigit accepts them, but only 0 to 9 count in a
        // reference number.
        QTest::newRow("other script's digits") << QStringLiteral("١٢٣") << qint64(0) << Problem::NotANumber;
        // The form is judged before the size: the digits alone would be out of range, yet the
        // letter at the end makes it "not a number".
        QTest::newRow("garbage after too many digits") << "99999999999999999999x" << qint64(0) << Problem::NotANumber;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QFETCH(Problem, problem);

        // The second argument names the source, and each problem must begin with it, so the
        // message tells where the bad text came from.
        const ReferenceNumberReading reading = ParseReferenceNumber(text, QStringLiteral("kaynak"));
        QCOMPARE(reading.number, number);
        QVERIFY2(problemIs(reading.problem, problem), qPrintable(reading.problem));
        if (problem != Problem::None)
            QVERIFY(reading.problem.startsWith(QStringLiteral("kaynak")));
    }

    void text_data()
    {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("text");

        // Zero stands for "no readable number" when shown, so a reference of 0 that was really
        // given also appears as "Okunamadı".
        QTest::newRow("zero") << qint64(0) << QStringLiteral("Okunamadı");
        QTest::newRow("one") << qint64(1) << QStringLiteral("1");
        // With the Turkish default locale a grouped text would read 1.234.567.
        QTest::newRow("no grouping") << qint64(1234567) << QStringLiteral("1234567");
        QTest::newRow("negative") << qint64(-42) << QStringLiteral("-42");
        QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << QStringLiteral("9223372036854775807");
        QTest::newRow("int64 min") << std::numeric_limits<qint64>::min() << QStringLiteral("-9223372036854775808");
    }

    void text()
    {
        QFETCH(qint64, number);
        QFETCH(QString, text);
        QCOMPARE(ReferenceNumberText(number), text);
    }

    void sources_data()
    {
        // Kept apart from the option's text because an option given as "" is an error of its own,
        // while an option not given leads to the file.
        QTest::addColumn<bool>("optionGiven");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("iniFile"); // empty: no settings file
        QTest::addColumn<qint64>("number");
        QTest::addColumn<Problem>("problem");

        // A valid number in the file exposes a wrong fallback: a row with a bad option would then
        // return 5555 instead of 0.
        const QByteArray with5555 = "[Customer]\nRefNo=5555\n";
        QTest::newRow("option only") << true << "1234567" << QByteArray() << qint64(1234567) << Problem::None;
        QTest::newRow("option wins over file") << true << "-42" << with5555 << qint64(-42) << Problem::None;
        QTest::newRow("bad option does not fall back to the file")
            << true << "12x" << with5555 << qint64(0) << Problem::NotANumber;
        QTest::newRow("empty option") << true << "" << with5555 << qint64(0) << Problem::Empty;
        QTest::newRow("file only") << false << "" << with5555 << qint64(5555) << Problem::None;
        QTest::newRow("file with blanks")
            << false << "" << QByteArray("[Customer]\nRefNo =  77 \n") << qint64(77) << Problem::None;
        // The quotes belong to the INI syntax and are gone before the number is parsed.
        QTest::newRow("file quoted") << false << "" << QByteArray("[Customer]\nRefNo=\"-9\"\n") << qint64(-9)
                                     << Problem::None;
        QTest::newRow("file int64 min") << false << "" << QByteArray("[Customer]\nRefNo=-9223372036854775808\n")
                                        << std::numeric_limits<qint64>::min() << Problem::None;
        QTest::newRow("file garbage") << false << "" << QByteArray("[Customer]\nRefNo=abc\n") << qint64(0)
                                      << Problem::NotANumber;
        // QSettings, for one, takes an unquoted comma as a list separator; the value must still be
        // reported as not a number, and neither as missing nor as 1.
        QTest::newRow("file grouped with comma")
            << false << "" << QByteArray("[Customer]\nRefNo=1,234\n") << qint64(0) << Problem::NotANumber;
        QTest::newRow("file out of range")
            << false << "" << QByteArray("[Customer]\nRefNo=9223372036854775808\n") << qint64(0) << Problem::OutOfRange;
        QTest::newRow("file empty value")
            << false << "" << QByteArray("[Customer]\nRefNo=\n") << qint64(0) << Problem::Empty;
        QTest::newRow("key in another section")
            << false << "" << QByteArray("[Other]\nRefNo=5\n") << qint64(0) << Problem::Missing;
        QTest::newRow("no file, no option") << false << "" << QByteArray() << qint64(0) << Problem::Missing;
        // The file is 22 bytes over the limit and starts with a valid 5555, so a result of 0 shows
        // that not even its beginning was used.
        QTest::newRow("settings file over 1 MiB, not read")
            << false << "" << QByteArray("[Customer]\nRefNo=5555\n" + QByteArray(1024 * 1024, ';')) << qint64(0)
            << Problem::TooLarge;
    }

    // Through the order command's own entry: the program's options, the
    // program's settings file, and one line on standard error for a 0.
    void sources()
    {
        QFETCH(bool, optionGiven);
        QFETCH(QString, option);
        QFETCH(QByteArray, iniFile);
        QFETCH(qint64, number);
        QFETCH(Problem, problem);

        ProgramOptions options;
        options.refNoGiven = optionGiven;
        options.refNo = option;
        ProgramOptions::setCurrent(options);
        if (!iniFile.isEmpty())
            writeFile(SettingsFile::path(), iniFile);

        // The capture spans the one call under test. It ends before the comparisons, whose failure
        // reports must not land in the captured text.
        StderrCapture capture;
        const qint64 obtained = ObtainReferenceNumber();
        const QString err = capture.finish();

        QCOMPARE(obtained, number);
        if (problem == Problem::None) {
            QCOMPARE(err, QString());
        } else {
            // One line break in all, and that one at the end, means exactly one line.
            QCOMPARE(err.count(QLatin1Char('\n')), 1);
            QVERIFY(err.endsWith(QLatin1Char('\n')));
            const QString prefix = QStringLiteral("Referans numarası 0 sayıldı: ");
            QVERIFY2(err.startsWith(prefix), qPrintable(err));
            // The prefix and the final line break are cut off first, since some kinds are
            // recognised by how the message starts or ends.
            QVERIFY2(problemIs(err.mid(prefix.size()).chopped(1), problem), qPrintable(err));
            // The line must name the source that was consulted. With no option that is the
            // settings file's path, even when the file does not exist.
            if (optionGiven)
                QVERIFY(err.contains(QStringLiteral("--ref-no")));
            else
                QVERIFY(err.contains(SettingsFile::path()));
        }
    }

private:
    // As a member it lasts as long as the test object; its destructor deletes the folder.
    QTemporaryDir m_config;
};

QTEST_MAIN(ReferenceNumberTest)
#include "tst_referencenumber.moc"
