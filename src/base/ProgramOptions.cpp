/*
 * Turns the argument list into a ProgramOptions value, with a Turkish text for the first fault
 * found, and writes the help from the same option table. parse registers that table and Qt's own
 * options with a QCommandLineParser, copies what was set into fields and, if something is wrong,
 * fills error instead of throwing or exiting. parse does not touch the stored options: the caller
 * hands its result to setCurrent, after which current gives it to readers.
 */
#include "ProgramOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#ifndef ORBEK_VERSION
#error "ORBEK_VERSION is the project's version, set by the build (src/base/CMakeLists.txt)"
#endif

namespace orbek {

namespace {

// Function-local, so it is built at the first call and does not depend on the order in which
// globals of other files are initialised.
ProgramOptions &store()
{
    static ProgramOptions options;
    return options;
}

namespace Name {
// Written without dashes, as QCommandLineOption wants them; code that shows a name to the user
// puts "--" in front.
const QString Account = QStringLiteral("account");
const QString RefNo = QStringLiteral("ref-no");
const QString StoreMailPassword = QStringLiteral("store-mail-password");
const QString ShowAccountFile = QStringLiteral("show-account-file");
const QString EncipherMailPassword = QStringLiteral("encipher-mail-password");
const QString StoreServiceAccountKey = QStringLiteral("store-service-account-key");
const QString EncipherServiceAccountKey = QStringLiteral("encipher-service-account-key");
const QString CheckAccount = QStringLiteral("check-account");
const QString SendTest = QStringLiteral("send-test");
const QString Help = QStringLiteral("help");
const QString Version = QStringLiteral("version");
} // namespace Name

// This list drives parsing, the check for missing or surplus values and the help, whose order is
// the order here. A third text, the value name, is what makes an option take a value; without it
// the option is a plain switch. A new entry also needs its field set in parse, and a line in
// conflictText if it is a command of its own.
QList<QCommandLineOption> ownOptions()
{
    return {
        {Name::Account, QStringLiteral("Okunacak posta hesabı dosyası ([MailAccount] bölümlü INI)."),
         QStringLiteral("DOSYA")},
        {Name::RefNo, QStringLiteral("Müşteri referans numarası; ayarlar dosyasındakinin yerine geçer."),
         QStringLiteral("NUMARA")},
        {Name::StoreMailPassword,
         QStringLiteral("Posta parolasını sorar (ekranda görünmez), masaüstünün parola deposuna kaydeder.")},
        {Name::ShowAccountFile, QStringLiteral("Okunacak hesap dosyasını yazar; yoksa nerelere baktığını söyler.")},
        {Name::EncipherMailPassword,
         QStringLiteral(
             "Parolayı sorar, hesap dosyasına konacak PasswordEnciphered=… satırını yazar; satırın "
             "bağlı olduğu hesap (MakerMailbox, MailServerHost; OAuth hesabında istemci ve yolları) --account "
             "DOSYA'dan alınır; --account yoksa posta kutusu ve sunucu sorulur.")},
        {Name::StoreServiceAccountKey,
         QStringLiteral("Google hizmet hesabının JSON anahtarını standart girdiden okur (< anahtar.json), "
                        "işletim sisteminin kimlik deposuna kaydeder (Gmail yolu için).")},
        {Name::EncipherServiceAccountKey,
         QStringLiteral("Google hizmet hesabının JSON anahtarını standart girdiden okur (< anahtar.json), hesap "
                        "dosyasına konacak ServiceAccountKeyEnciphered=… satırını yazar; satır --account DOSYA'daki "
                        "MakerMailbox'a bağlanır (--account gerekir).")},
        {Name::CheckAccount,
         QStringLiteral("Hesabı sipariş göndermeden dener: sunucuya bağlanır, giriş yapar, MAIL FROM ve RCPT TO'yu "
                        "dener, adımları yazar; Microsoft Graph yolunda oturum anahtarını ve izinlerini, Graph'a "
                        "TLS bağlantısını dener.")},
        {Name::SendTest,
         QStringLiteral("--check-account ile: hesabın her yolundan MakerMailbox'a birer deneme postası gönderir.")},
        {{QStringLiteral("h"), Name::Help}, QStringLiteral("Bu yardımı gösterir.")},
        {{QStringLiteral("v"), Name::Version}, QStringLiteral("Programın sürümünü gösterir.")},
    };
}

// The options QGuiApplication and QApplication take out of the command line
// themselves (as their documentation lists them). Known here, with the
// value each takes, so that "-platform offscreen" is not judged wrong
// before the application has had its turn; never shown in the help.
QList<QCommandLineOption> qtOptions()
{
    static const char *const withValue[] = {"platform",        "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
                                            "display",         "geometry",           "style",         "stylesheet",
                                            "qmljsdebugger"};
    static const char *const withoutValue[] = {"reverse", "widgetcount"};
    QList<QCommandLineOption> options;
    // The text "value" is never shown, but it must not be empty: it makes the parser take the next
    // argument as the option's value instead of as a positional argument.
    for (const char *name : withValue)
        options << QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value"));
    for (const char *name : withoutValue)
        options << QCommandLineOption(QLatin1String(name));
    for (QCommandLineOption &option : options)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

// "--ref-no=5" gives "ref-no" and "-platform" gives "platform", the form in which the parser and
// the option lists hold names.
QString bareName(const QString &argument)
{
    QString name = argument.section(QLatin1Char('='), 0, 0);
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    return name;
}

// The option as typed, without any "=value": the value given to a wrong
// option may well be a password, and error messages end up in logs.
QString typedOption(const QStringList &arguments, const QString &name)
{
    // Element 0 is the program's name, not an option. The first match keeps the dashes the user
    // typed, so "-foo=1" is reported as "-foo".
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')) && bareName(argument) == name)
            return argument.section(QLatin1Char('='), 0, 0);
    }
    return QStringLiteral("--") + name;
}

// Looks through both lists, by short or long name. An unknown name gives false, so callers must
// rule out unknown options first.
bool takesValue(const QString &name)
{
    for (const QCommandLineOption &option : ownOptions() + qtOptions()) {
        if (option.names().contains(name))
            return !option.valueName().isEmpty();
    }
    return false;
}

// QCommandLineParser's own messages are in English; the program speaks
// Turkish, so its three kinds of fault are told again here.
QString parseErrorText(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Must come first: takesValue is false for an unknown name, so "--foo=1" would otherwise be
    // reported as an option that takes no value.
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("Bilinmeyen seçenek: ") + typedOption(arguments, parser.unknownOptionNames().first());
    // A value can only be missing after the last argument.
    const QString last = arguments.last();
    // "--account" at the end lacks its value, while "--account=" has one, an empty text, and is
    // not caught here.
    if (last.startsWith(QLatin1Char('-')) && !last.contains(QLatin1Char('=')) && takesValue(bareName(last)))
        return last + QStringLiteral(" bir değer bekliyor");
    // Finds a switch given a value, such as "--help=1", and names it as "--help" only.
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')) && argument.contains(QLatin1Char('='))
            && !takesValue(bareName(argument)))
            return typedOption(arguments, bareName(argument)) + QStringLiteral(" bir değer almaz");
    }
    // Reached when none of the three kinds fits; the parser's own wording is then better than an
    // empty text, which would count as no error.
    return parser.errorText();
}

// Each of these commands does one thing and ends; two at once is a slip.
QString conflictText(const ProgramOptions &options)
{
    // Help and version are not counted, so "--help --check-account" is no conflict; nor is
    // send-test, which only adds to check-account.
    QStringList commands;
    if (options.storeMailPassword)
        commands << QStringLiteral("--") + Name::StoreMailPassword;
    if (options.showAccountFile)
        commands << QStringLiteral("--") + Name::ShowAccountFile;
    if (options.encipherMailPassword)
        commands << QStringLiteral("--") + Name::EncipherMailPassword;
    if (options.storeServiceAccountKey)
        commands << QStringLiteral("--") + Name::StoreServiceAccountKey;
    if (options.encipherServiceAccountKey)
        commands << QStringLiteral("--") + Name::EncipherServiceAccountKey;
    if (options.checkAccount)
        commands << QStringLiteral("--") + Name::CheckAccount;
    // Empty means no conflict, and parse stores it as it is in error.
    if (commands.size() < 2)
        return QString();
    return QStringLiteral("Bu komutlar birlikte verilemez: ") + commands.join(QStringLiteral(", "));
}

// One-letter names get one dash, longer ones two: "-h, --help", or "--account DOSYA" for an option
// with a value.
QString namesAndValue(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QLatin1Char(' ') + option.valueName();
    return text;
}

} // namespace

ProgramOptions ProgramOptions::parse(const QStringList &arguments)
{
    // An empty list (a program started with no argv[0]) parses as none given.
    const QStringList args = arguments.isEmpty() ? QStringList{QStringLiteral("orbek")} : arguments;
    QCommandLineParser parser;
    // Qt's options have one dash ("-platform"), not a bundle of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(ownOptions());
    parser.addOptions(qtOptions());
    // parse only reports failure, whereas QCommandLineParser::process would print its own message
    // and end the program.
    const bool parsed = parser.parse(args);

    // The fields are filled even when parsing failed, so a caller has to look at error before
    // acting on them. An option not given has an empty value; refNoGiven is what tells "--ref-no="
    // from no option at all.
    ProgramOptions options;
    options.accountFile = parser.value(Name::Account);
    options.refNoGiven = parser.isSet(Name::RefNo);
    options.refNo = parser.value(Name::RefNo);
    options.storeMailPassword = parser.isSet(Name::StoreMailPassword);
    options.showAccountFile = parser.isSet(Name::ShowAccountFile);
    options.encipherMailPassword = parser.isSet(Name::EncipherMailPassword);
    options.storeServiceAccountKey = parser.isSet(Name::StoreServiceAccountKey);
    options.encipherServiceAccountKey = parser.isSet(Name::EncipherServiceAccountKey);
    options.checkAccount = parser.isSet(Name::CheckAccount);
    options.sendTest = parser.isSet(Name::SendTest);
    options.help = parser.isSet(Name::Help);
    options.version = parser.isSet(Name::Version);
    // One fault is reported, the first in this order. Stray arguments and combinations are judged
    // only once the line has parsed, as the parser's lists are not complete grounds for that
    // before.
    if (!parsed)
        options.error = parseErrorText(parser, args);
    else if (!parser.positionalArguments().isEmpty())
        options.error = QStringLiteral("Beklenmeyen argüman: ") + parser.positionalArguments().first();
    else if (options.sendTest && !options.checkAccount)
        options.error = QStringLiteral("--send-test yalnızca --check-account ile verilebilir");
    else
        options.error = conflictText(options);
    return options;
}

QString ProgramOptions::usage()
{
    return QStringLiteral("Kullanım: orbek [--account DOSYA] [--ref-no NUMARA]\n"
                          "         orbek --store-mail-password | --show-account-file [--account DOSYA]\n"
                          "         orbek --check-account [--send-test] [--account DOSYA]\n"
                          "         orbek --encipher-mail-password [--account DOSYA] | --help | --version\n"
                          "         orbek --store-service-account-key [--account DOSYA] < anahtar.json\n"
                          "         orbek --encipher-service-account-key --account DOSYA < anahtar.json");
}

QString ProgramOptions::helpText()
{
    QString text = usage()
                   + QStringLiteral("\n\nZEV Yazılım'ın yıllık güncelleme hizmetini e-posta ile sipariş "
                                    "eder.\n\nSeçenekler:\n");
    // Names are padded to 26 characters, so descriptions line up. A longer one is not cut:
    // "--encipher-service-account-key" has 30, and its description simply starts further right,
    // after the single blank.
    for (const QCommandLineOption &option : ownOptions())
        text += QStringLiteral("  ") + namesAndValue(option).leftJustified(26) + QLatin1Char(' ') + option.description()
                + QLatin1Char('\n');
    return text + QStringLiteral("\nAyrıntılar: man orbek");
}

QString ProgramOptions::versionText()
{
    // The two literals are joined at compile time, so ORBEK_VERSION must be defined as a quoted
    // string, not as bare digits.
    return QStringLiteral("orbek " ORBEK_VERSION);
}

// Before the first setCurrent this gives the defaults: nothing asked for and no error. The
// reference stays valid, but a later setCurrent changes what it shows.
const ProgramOptions &ProgramOptions::current()
{
    return store();
}

// Replaces the whole set without a lock, so it belongs before any other thread starts reading.
void ProgramOptions::setCurrent(const ProgramOptions &options)
{
    store() = options;
}

} // namespace orbek
