#include "MailAccount.h"

#include "IniText.h"
#include "NativePath.h"
#include "OAuthToken.h"
#include "PrivateFile.h"
#include "SettingsTable.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

#include <optional>

namespace orbek {

namespace {

[[noreturn]] void failAccount(const QString &message)
{
    throw MailAccountError(message);
}

// Where a value came from; typed values (empty `file`) need no note.
QString fileNote(const QString &file)
{
    return file.isEmpty() ? QString() : QStringLiteral(" (dosya: ") + NativePath(file) + QLatin1Char(')');
}

std::function<void()> &accountFileReadHook()
{
    static std::function<void()> hook;
    return hook;
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
}

bool hasControlOrSpace(const QString &text)
{
    for (QChar c : text) {
        if (isControl(c) || c.isSpace())
            return true;
    }
    return false;
}

// Shown back to the user only when it holds nothing that could disturb a
// message box (line breaks, control characters).
QString shownValue(const QString &value)
{
    for (QChar c : value) {
        if (isControl(c))
            return QStringLiteral("(denetim karakterleri içeriyor)");
    }
    return QLatin1Char('"') + value + QLatin1Char('"');
}

[[noreturn]] void failBadValue(const Setting &setting, const QString &value, const QString &why, const QString &file)
{
    failAccount(QStringLiteral("Posta hesabı ayarı geçersiz: [MailAccount] ") + setting.keyName()
                + QStringLiteral(" = ") + shownValue(value) + QStringLiteral(": ") + why + fileNote(file));
}

// A key that carries a password in the file itself. The account's own keys
// with "Password" in their names hold none: "PasswordFile" names where the
// password is, "AllowPlainTextPassword" is a switch.
bool isPasswordKey(const QString &name)
{
    for (const Setting &own :
         {Settings::PasswordFile, Settings::AllowPlainTextPassword, Settings::PasswordEnciphered}) {
        if (name.compare(own.keyName(), Qt::CaseInsensitive) == 0)
            return false;
    }
    return name.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

std::optional<QString> settingText(const IniText &ini, const Setting &setting)
{
    return ini.value(setting.sectionName(), setting.keyName());
}

QString requiredValue(const IniText &ini, const Setting &setting, const QString &file)
{
    const QString key = setting.keyName();
    const std::optional<QString> value = settingText(ini, setting);
    if (!value)
        failAccount(QStringLiteral("Posta hesabı ayarı eksik: [MailAccount] bölümünde ") + key + QStringLiteral(" yok")
                    + fileNote(file));
    if (value->trimmed().isEmpty())
        failAccount(QStringLiteral("Posta hesabı ayarı boş: [MailAccount] ") + key + fileNote(file));
    return *value;
}

// Optional keys: absent means "not used"; present but empty is a mistake.
std::optional<QString> optionalValue(const IniText &ini, const Setting &setting, const QString &file)
{
    const std::optional<QString> value = settingText(ini, setting);
    if (value && value->trimmed().isEmpty())
        failAccount(QStringLiteral("Posta hesabı ayarı boş: [MailAccount] ") + setting.keyName()
                    + QStringLiteral(" (kullanılmayacaksa satırı silin)") + fileNote(file));
    return value;
}

void checkMailbox(const QString &value, const QString &file)
{
    // The mailbox goes into "MAIL FROM:<...>", "RCPT TO:<...>" and header
    // lines: nothing in it may end or bend a command or a header.
    static const QString forbidden = QStringLiteral("<>()[],;:\\\"");
    if (hasControlOrSpace(value))
        failBadValue(Settings::MakerMailbox, value, QStringLiteral("boşluk veya denetim karakteri içeremez"), file);
    for (QChar c : value) {
        if (forbidden.contains(c))
            failBadValue(Settings::MakerMailbox, value, QStringLiteral("bir e-posta adresi olmalı (ad@alan.adı)"),
                         file);
    }
    const qsizetype at = value.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == value.size() - 1 || value.indexOf(QLatin1Char('@')) != at)
        failBadValue(Settings::MakerMailbox, value, QStringLiteral("bir e-posta adresi olmalı (ad@alan.adı)"), file);
}

quint16 parsePort(const QString &text, const QString &value, const QString &file)
{
    bool digitsOnly = !text.isEmpty() && text.size() <= 5;
    for (QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int port = digitsOnly ? text.toInt() : 0;
    if (port < 1 || port > 65535)
        failBadValue(Settings::MailServerHost, value, QStringLiteral("port 1 ile 65535 arasında bir sayı olmalı"),
                     file);
    return quint16(port);
}

bool isHostName(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

// "host", "host:port", "[IPv6]" or "[IPv6]:port".
void parseServer(const QString &value, const QString &file, MailAccount &account)
{
    const QString form = QStringLiteral("bir ana makine adı ya da IP adresi olmalı, isteğe bağlı \":port\" ile "
                                        "(örnek: posta.ornek.com, posta.ornek.com:2525, 192.0.2.1, [::1]:2525)");
    QString host;
    QString portText;
    bool hasPort = false;
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0)
            failBadValue(Settings::MailServerHost, value, QStringLiteral("\"]\" eksik; ") + form, file);
        host = value.mid(1, close - 1);
        const QString rest = value.mid(close + 1);
        QHostAddress address;
        if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv6Protocol)
            failBadValue(Settings::MailServerHost, value, QStringLiteral("köşeli ayraç içinde bir IPv6 adresi olmalı"),
                         file);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                failBadValue(Settings::MailServerHost, value, form, file);
            hasPort = true;
            portText = rest.mid(1);
        }
    } else {
        const qsizetype colons = value.count(QLatin1Char(':'));
        if (colons > 1)
            failBadValue(Settings::MailServerHost, value,
                         QStringLiteral("IPv6 adresi köşeli ayraç içinde yazılmalı: [::1] ya da [::1]:2525"), file);
        if (colons == 1) {
            const qsizetype colon = value.indexOf(QLatin1Char(':'));
            host = value.left(colon);
            portText = value.mid(colon + 1);
            hasPort = true;
        } else {
            host = value;
        }
        if (!isHostName(host))
            failBadValue(Settings::MailServerHost, value, form, file);
    }
    account.host = host;
    account.port = hasPort ? parsePort(portText, value, file) : quint16(25);
}

// The file checks report in their own type; to the account's callers each
// failure is the account's.
CheckedFile readCheckedFile(const QString &path, const QString &about, const QString &note)
{
    try {
        return ReadCheckedFile(path, about, note);
    } catch (const PrivateFileError &e) {
        failAccount(e.message());
    }
}

// Names in the account file count from the file's own folder, not from
// wherever the program was started.
QString resolvedPath(const QString &name, const QString &accountFile)
{
    return QDir::cleanPath(QFileInfo(accountFile).absoluteDir().absoluteFilePath(name));
}

// A password written into the account file is refused outright, before
// anything else: the file is not a protected place, and accepting it would
// make that the easy way.
void refusePasswordKeys(const IniText &ini, const QString &file)
{
    for (const IniText::Key &key : ini.keys()) {
        const QString &name = key.name;
        if (!isPasswordKey(name))
            continue;
        const QString &section = key.section;
        failAccount(QStringLiteral("Posta hesabı dosyasında parola var ([") + section + QStringLiteral("] ") + name
                    + QStringLiteral("): parola bu dosyada açık metin olarak tutulamaz. Bu satırı silin; parolayı "
                                     "\"orbek --store-mail-password\" ile işletim sisteminin kimlik deposuna "
                                     "kaydedin ya da yalnızca sizin okuyabileceğiniz bir dosyaya yazıp "
                                     "[MailAccount] PasswordFile ile gösterin")
                    + fileNote(file));
    }
}

// A true/false key; `fallback` when it is absent.
bool readSwitch(const IniText &ini, const Setting &setting, bool fallback, const QString &file)
{
    const std::optional<QString> value = optionalValue(ini, setting, file);
    if (!value)
        return fallback;
    const QString lower = value->trimmed().toLower();
    if (lower == QLatin1String("true"))
        return true;
    if (lower != QLatin1String("false"))
        failBadValue(setting, *value, QStringLiteral("true ya da false olmalı"), file);
    return false;
}

bool defaultOf(const Setting &setting)
{
    return QLatin1String(setting.defaultValue) == QLatin1String("true");
}

// CaFile, read once here and used from memory when sending. For the
// maker's account, whoever could change it could stand between the program
// and the server and take the password: it must then be as safe as the
// account file.
void readCaFile(const IniText &ini, const QString &file, MailAccount &account)
{
    const std::optional<QString> name = optionalValue(ini, Settings::CaFile, file);
    if (!name)
        return;
    account.caFile = resolvedPath(*name, file);
    const CheckedFile ca = readCheckedFile(
        account.caFile, QStringLiteral("Posta hesabı ayarı CaFile ile verilen dosya ") + NativePath(account.caFile),
        fileNote(file));
    if (!account.passwordEnciphered.isEmpty() && !ca.onlySystemCanWrite)
        failAccount(QStringLiteral("PasswordEnciphered taşıyan hesabın CaFile dosyası (") + NativePath(account.caFile)
                    + QStringLiteral(") ve üstündeki klasörler yalnızca ") + SystemWritersName()
                    + QStringLiteral(" değiştirebileceği yerde olmalı; değilse parola başkasının sunucusuna gidebilir")
                    + fileNote(file));
    // The key itself never leaves, but what it signs and the token it earns
    // would go to whoever stands in between.
    if (!account.serviceAccountKeyEnciphered.isEmpty() && !ca.onlySystemCanWrite)
        failAccount(QStringLiteral("ServiceAccountKeyEnciphered taşıyan hesabın CaFile dosyası (")
                    + NativePath(account.caFile) + QStringLiteral(") ve üstündeki klasörler yalnızca ")
                    + SystemWritersName()
                    + QStringLiteral(" değiştirebileceği yerde olmalı; değilse hizmet hesabının imzaladığı istek ve "
                                     "aldığı oturum anahtarı başkasının sunucusuna gidebilir")
                    + fileNote(file));
    if (ca.bytes.trimmed().isEmpty())
        failAccount(QStringLiteral("Posta hesabı ayarı CaFile ile verilen dosya boş: ") + NativePath(account.caFile)
                    + fileNote(file));
    account.caCertificates = ca.bytes;
}

// PasswordEnciphered and ServiceAccountKeyEnciphered come with the program
// from the maker: taken only from a file that only the system's
// administrators can write (root on POSIX systems), in folders only they
// can change, never from a user's own. `ownWay` tells a user where their
// own secret goes instead.
QString readEnciphered(const IniText &ini, const Setting &setting, const QString &ownWay, const QString &file,
                       bool onlySystemCanWrite)
{
    const std::optional<QString> value = optionalValue(ini, setting, file);
    if (!value)
        return QString();
    if (!onlySystemCanWrite)
        failAccount(setting.keyName() + QStringLiteral(" yalnızca ") + SystemWritersName()
                    + QStringLiteral(" yazabildiği sistem genelindeki hesap dosyasında kabul edilir (programla gelen "
                                     "hesap; dosya da üstündeki klasörler de yalnızca onların değiştirebileceği yerde "
                                     "olmalı); bu dosyada kullanılamaz. ")
                    + ownWay + fileNote(file));
    return *value;
}

QString readPasswordEnciphered(const IniText &ini, const QString &file, bool onlySystemCanWrite)
{
    return readEnciphered(ini, Settings::PasswordEnciphered,
                          QStringLiteral("Kendi parolanızı \"orbek --store-mail-password\" ile kimlik deposuna "
                                         "kaydedin"),
                          file, onlySystemCanWrite);
}

// Where the service account's key is: ServiceAccountKeyFile or
// ServiceAccountKeyEnciphered, or neither (the credential store). Two
// sources are a mistake whatever the file, so that is said first. The key
// itself is read by LoadMailAccountFrom, and only for the Gmail road.
void readServiceAccountKeySource(const IniText &ini, const QString &file, bool onlySystemCanWrite, MailAccount &account)
{
    const auto keyFile = optionalValue(ini, Settings::ServiceAccountKeyFile, file);
    if (keyFile && settingText(ini, Settings::ServiceAccountKeyEnciphered))
        failAccount(QStringLiteral("Posta hesabında hem ServiceAccountKeyFile hem ServiceAccountKeyEnciphered var; "
                                   "hizmet hesabının anahtarı yalnızca birinden okunur, birini silin")
                    + fileNote(file));
    if (keyFile)
        account.serviceAccountKeyFile = resolvedPath(*keyFile, file);
    account.serviceAccountKeyEnciphered =
        readEnciphered(ini, Settings::ServiceAccountKeyEnciphered,
                       QStringLiteral("Kendi anahtarınızı \"orbek --store-service-account-key\" ile kimlik deposuna "
                                      "kaydedin ya da yalnızca sizin okuyabileceğiniz bir dosyaya koyup "
                                      "ServiceAccountKeyFile ile gösterin"),
                       file, onlySystemCanWrite);
}

// The account file's keys, from the bytes read through the one handle its
// checks were made on; whether only the system can change it goes to
// `onlySystemCanWrite`.
IniText readAccountFile(const QString &file, bool &onlySystemCanWrite)
{
    const CheckedFile read =
        readCheckedFile(file, QStringLiteral("Posta hesabı dosyası ") + NativePath(file), QString());
    if (accountFileReadHook())
        accountFileReadHook()();
    onlySystemCanWrite = read.onlySystemCanWrite;
    const IniText ini = IniText::parse(read.bytes);
    refusePasswordKeys(ini, file);
    if (!ini.hasSection(Settings::MakerMailbox.sectionName()))
        failAccount(QStringLiteral("Posta hesabı dosyasında [MailAccount] bölümü yok ya da boş") + fileNote(file));
    return ini;
}

// The OAuth keys come together: a client id or scope without the token URL
// would leave the client secret to be sent as a password.
void readOAuth(const IniText &ini, const QString &file, MailAccount &account)
{
    const auto url = optionalValue(ini, Settings::OAuthTokenUrl, file);
    const auto clientId = optionalValue(ini, Settings::OAuthClientId, file);
    const auto scope = optionalValue(ini, Settings::OAuthScope, file);
    if (!url) {
        if (clientId || scope)
            failAccount(
                QStringLiteral("Posta hesabında OAuthClientId ya da OAuthScope var ama OAuthTokenUrl yok; OAuth ile "
                               "giriş için üçü birlikte yazılır")
                + fileNote(file));
        return;
    }
    const QString problem = TokenUrlProblem(QUrl(url->trimmed(), QUrl::StrictMode));
    if (!problem.isEmpty())
        failBadValue(Settings::OAuthTokenUrl, *url, problem, file);
    if (!clientId)
        failAccount(
            QStringLiteral("Posta hesabı ayarı eksik: OAuthTokenUrl ile birlikte [MailAccount] OAuthClientId de "
                           "gerekir")
            + fileNote(file));
    if (!account.authenticate)
        failAccount(
            QStringLiteral("Posta hesabında hem OAuthTokenUrl hem Authenticate=false var; OAuth ile giriş yapan "
                           "hesap girişsiz göndermez, birini silin")
            + fileNote(file));
    account.oauthTokenUrl = url->trimmed();
    account.oauthClientId = clientId->trimmed();
    account.oauthScope = scope ? scope->trimmed() : QString();
}

// "smtp", "graph", "gmail", "service" or an ordered list of them; each
// road once.
QList<MailRoadKind> parseSendVia(const QString &value, const QString &file)
{
    const QString known =
        QStringLiteral("smtp, graph, gmail, service ya da sıralı bir liste (örnek: smtp, gmail) olmalı");
    QList<MailRoadKind> roads;
    for (const QString &item : value.split(QLatin1Char(','))) {
        const QString name = item.trimmed().toLower();
        MailRoadKind road = MailRoadKind::Smtp;
        if (name == QLatin1String("graph"))
            road = MailRoadKind::Graph;
        else if (name == QLatin1String("gmail"))
            road = MailRoadKind::Gmail;
        else if (name == QLatin1String("service"))
            road = MailRoadKind::Service;
        else if (name != QLatin1String("smtp"))
            failBadValue(Settings::SendVia, value,
                         QStringLiteral("bilinmeyen yol ") + shownValue(item.trimmed()) + QStringLiteral("; ") + known,
                         file);
        if (roads.contains(road))
            failBadValue(Settings::SendVia, value,
                         QStringLiteral("\"") + name + QStringLiteral("\" iki kez yazılmış; her yol bir kez yazılır"),
                         file);
        roads << road;
    }
    return roads;
}

// MakerMailbox, SendVia and MailServerHost. The server is needed only by
// the SMTP road: an account on the Graph or Gmail road alone may leave it
// out, and when it is written anyway it is checked all the same. The
// mailbox is needed by the roads that mail the order: the service road
// alone mails nothing itself.
void readAddress(const IniText &ini, const QString &file, MailAccount &account)
{
    if (const auto sendVia = optionalValue(ini, Settings::SendVia, file))
        account.sendVia = parseSendVia(*sendVia, file);
    if (account.carriesMail() || settingText(ini, Settings::MakerMailbox)) {
        account.makerMailbox = requiredValue(ini, Settings::MakerMailbox, file);
        checkMailbox(account.makerMailbox, file);
    }
    if (account.sendsVia(MailRoadKind::Smtp))
        parseServer(requiredValue(ini, Settings::MailServerHost, file), file, account);
    else if (const auto server = optionalValue(ini, Settings::MailServerHost, file))
        parseServer(*server, file, account);
}

// GraphUrl carries the token and the order: https, or plain http to a
// service on this computer (the tests' own).
QString graphUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QStringLiteral("https://graph.microsoft.com"),
                            QStringLiteral("oturum anahtarı ve sipariş"));
}

// GmailApiUrl carries the token and the order, as GraphUrl does.
QString gmailApiUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QLatin1String(Settings::GmailApiUrl.defaultValue),
                            QStringLiteral("oturum anahtarı ve sipariş"));
}

// GraphUrl and GraphScope: where the Graph road's token goes and what it
// asks for, which an enciphered client secret for that road is bound to.
// Graph logs in only with a client-credentials token: without the OAuth
// keys (read before) it has no way in.
void readGraph(const IniText &ini, const QString &file, MailAccount &account)
{
    const auto graphUrl = optionalValue(ini, Settings::GraphUrl, file);
    account.graphUrl = graphUrl ? graphUrl->trimmed() : QLatin1String(Settings::GraphUrl.defaultValue);
    const QString problem = graphUrlProblem(QUrl(account.graphUrl, QUrl::StrictMode));
    if (!problem.isEmpty())
        failBadValue(Settings::GraphUrl, *graphUrl, problem, file);
    const auto graphScope = optionalValue(ini, Settings::GraphScope, file);
    account.graphScope = graphScope ? graphScope->trimmed() : QLatin1String(Settings::GraphScope.defaultValue);
    if (account.sendsVia(MailRoadKind::Graph) && !account.usesOAuth())
        failAccount(QStringLiteral("Posta hesabında SendVia Microsoft Graph yolunu (graph) içeriyor ama OAuthTokenUrl "
                                   "yok; Graph yolu OAuthTokenUrl ve OAuthClientId ile alınan bir oturum anahtarıyla "
                                   "gönderir (istemci sırrı hesabın parolasıdır), ikisini de yazın")
                    + fileNote(file));
}

// OrderServiceUrl carries the customer's entries: https, or plain http to
// a service on this computer. Required when SendVia names the service.
void readOrderService(const IniText &ini, const QString &file, MailAccount &account)
{
    std::optional<QString> url = optionalValue(ini, Settings::OrderServiceUrl, file);
    if (account.sendsVia(MailRoadKind::Service))
        url = requiredValue(ini, Settings::OrderServiceUrl, file);
    if (!url)
        return;
    account.orderServiceUrl = url->trimmed();
    const QString problem = SecretUrlProblem(QUrl(account.orderServiceUrl, QUrl::StrictMode),
                                             QStringLiteral("https://siparis.zev.example"), QStringLiteral("sipariş"));
    if (!problem.isEmpty())
        failBadValue(Settings::OrderServiceUrl, *url, problem, file);
}

// An account whose only road is the order service reads no secret: a key
// that would lead to one sits in the maker's package for nothing, and
// whoever copies the package would find it there. Refused, naming the key.
void refuseSecretKeysWithoutMail(const IniText &ini, const QString &file, const MailAccount &account)
{
    if (account.carriesMail())
        return;
    for (const Setting &key : {Settings::PasswordFile, Settings::PasswordEnciphered, Settings::ServiceAccountKeyFile,
                               Settings::ServiceAccountKeyEnciphered, Settings::OAuthTokenUrl, Settings::OAuthClientId,
                               Settings::OAuthScope}) {
        if (!settingText(ini, key))
            continue;
        failAccount(QStringLiteral("Posta hesabında [MailAccount] ") + key.keyName()
                    + QStringLiteral(" var ama SendVia yalnızca sipariş hizmeti yolunu (service) içeriyor: bu yol "
                                     "hiçbir parola, anahtar ya da oturum anahtarı kullanmaz, sır pakette boşuna "
                                     "taşınmasın. Bu satırı silin")
                    + fileNote(file));
    }
}

// The Graph, Gmail and order service roads' keys and Proxy (SendVia is
// read with the address).
void readRoads(const IniText &ini, const QString &file, MailAccount &account)
{
    readGraph(ini, file, account);
    const auto gmailApiUrl = optionalValue(ini, Settings::GmailApiUrl, file);
    account.gmailApiUrl = gmailApiUrl ? gmailApiUrl->trimmed() : QLatin1String(Settings::GmailApiUrl.defaultValue);
    const QString gmailProblem = gmailApiUrlProblem(QUrl(account.gmailApiUrl, QUrl::StrictMode));
    if (!gmailProblem.isEmpty())
        failBadValue(Settings::GmailApiUrl, *gmailApiUrl, gmailProblem, file);
    readOrderService(ini, file, account);
    // Present but empty is the system's proxy, as when absent.
    QString proxyProblem;
    if (!ParseProxySetting(settingText(ini, Settings::Proxy).value_or(QString()), account.proxy, proxyProblem))
        failAccount(QStringLiteral("Posta hesabı ayarı geçersiz: [MailAccount] ") + proxyProblem + fileNote(file));
}

} // namespace

QStringList MailAccountLocations(const QString &userSettingsFolder, const QStringList &systemConfigFolders,
                                 const QString &programName)
{
    const QString fileName = QLatin1String(Settings::MailAccountFileName);
    QStringList locations;
    locations << QDir(userSettingsFolder).filePath(fileName);
    for (const QString &base : systemConfigFolders)
        locations << QDir(base).filePath(QLatin1String(Settings::MakerFolder) + QLatin1Char('/') + programName
                                         + QLatin1Char('/') + fileName);
    locations.removeDuplicates();
    return locations;
}

QString FindMailAccountFile(const QString &namedFile, const QStringList &locations)
{
    if (!namedFile.isEmpty()) {
        // Named on the command line: that file or nothing. Falling back to
        // another account would send the order somewhere not asked for.
        const QString file = QFileInfo(namedFile).absoluteFilePath();
        if (!QFileInfo::exists(file))
            failAccount(QStringLiteral("--account ile verilen posta hesabı dosyası bulunamadı: ") + NativePath(file));
        return file;
    }
    for (const QString &file : locations) {
        if (QFileInfo::exists(file))
            return file;
    }
    QString message = QStringLiteral("Posta hesabı ayarları bulunamadı: mail-account.ini şu yerlerin hiçbirinde yok:");
    for (const QString &file : locations)
        message += QStringLiteral("\n  ") + NativePath(file);
    message += QStringLiteral("\nHesap dosyası --account DOSYA ile de verilebilir.");
    failAccount(message);
}

MailAccount ReadMailAccountSettings(const QString &fileName)
{
    const QString file = QFileInfo(fileName).absoluteFilePath();
    bool onlySystemCanWrite = false;
    const IniText ini = readAccountFile(file, onlySystemCanWrite);

    MailAccount account;
    account.sourceFile = file;
    readAddress(ini, file, account);
    refuseSecretKeysWithoutMail(ini, file, account);
    account.requireTls = readSwitch(ini, Settings::RequireTls, defaultOf(Settings::RequireTls), file);
    account.implicitTls = readSwitch(ini, Settings::ImplicitTls, account.port == 465, file);
    account.allowPlainTextPassword =
        readSwitch(ini, Settings::AllowPlainTextPassword, defaultOf(Settings::AllowPlainTextPassword), file);
    if (const auto passwordFile = optionalValue(ini, Settings::PasswordFile, file))
        account.passwordFile = resolvedPath(*passwordFile, file);
    account.passwordEnciphered = readPasswordEnciphered(ini, file, onlySystemCanWrite);
    readServiceAccountKeySource(ini, file, onlySystemCanWrite, account);
    readCaFile(ini, file, account);
    account.authenticate = readSwitch(ini, Settings::Authenticate, defaultOf(Settings::Authenticate), file);
    account.fromCustomerAddress =
        readSwitch(ini, Settings::FromCustomerAddress, defaultOf(Settings::FromCustomerAddress), file);
    readOAuth(ini, file, account);
    readRoads(ini, file, account);
    if (!account.passwordFile.isEmpty() && !account.passwordEnciphered.isEmpty())
        failAccount(QStringLiteral("Posta hesabında hem PasswordFile hem PasswordEnciphered var; parola yalnızca "
                                   "birinden okunur, birini silin")
                    + fileNote(file));
    return account;
}

MailAccount ReadMailAccountAddress(const QString &fileName)
{
    const QString file = QFileInfo(fileName).absoluteFilePath();
    bool onlySystemCanWrite = false;
    const IniText ini = readAccountFile(file, onlySystemCanWrite);
    MailAccount account;
    account.sourceFile = file;
    readAddress(ini, file, account);
    readOAuth(ini, file, account);
    readGraph(ini, file, account);
    return account;
}

MailAccount MailAccountAddress(const QString &mailbox, const QString &server)
{
    MailAccount account;
    account.makerMailbox = mailbox;
    checkMailbox(mailbox, QString());
    parseServer(server, QString(), account);
    return account;
}

void SetAccountFileReadHook(const std::function<void()> &hook)
{
    accountFileReadHook() = hook;
}

} // namespace orbek
