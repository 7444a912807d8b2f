#pragma once

#include <QString>

#include <optional>

class QSettings;

namespace orbek {

// One key of an INI file this program reads or writes: its section, its
// name and the value that counts when the key is absent (nullptr: none;
// the key is then required or simply not used, as its reader says).
struct Setting
{
    const char *section; // nullptr: the section named after the window's class
    const char *name;
    const char *defaultValue;

    QString sectionName() const { return QLatin1String(section); }
    QString keyName() const { return QLatin1String(name); }
};

// Every key of the program, in one table.
namespace Settings {

// The mail account file, mail-account.ini.
inline constexpr Setting MakerMailbox{"MailAccount", "MakerMailbox", nullptr};
inline constexpr Setting MailServerHost{"MailAccount", "MailServerHost", nullptr}; // "host[:port]", port 25
inline constexpr Setting RequireTls{"MailAccount", "RequireTls", "false"};
inline constexpr Setting ImplicitTls{"MailAccount", "ImplicitTls", nullptr}; // default: true on port 465
inline constexpr Setting AllowPlainTextPassword{"MailAccount", "AllowPlainTextPassword", "false"};
inline constexpr Setting CaFile{"MailAccount", "CaFile", nullptr};
inline constexpr Setting PasswordFile{"MailAccount", "PasswordFile", nullptr};
// Only in a system-wide account file that only root can write (the maker's).
inline constexpr Setting PasswordEnciphered{"MailAccount", "PasswordEnciphered", nullptr};
inline constexpr Setting Authenticate{"MailAccount", "Authenticate", "true"};
// true: the order's From and envelope sender are the customer's typed
// address, for a server known to take a sender the login does not own.
inline constexpr Setting FromCustomerAddress{"MailAccount", "FromCustomerAddress", "false"};
// Set: the login is XOAUTH2 with a client-credentials token from this
// service (https, or http to loopback); the account's secret is the client
// secret.
inline constexpr Setting OAuthTokenUrl{"MailAccount", "OAuthTokenUrl", nullptr};
inline constexpr Setting OAuthClientId{"MailAccount", "OAuthClientId", nullptr};
inline constexpr Setting OAuthScope{"MailAccount", "OAuthScope", nullptr}; // not sent when absent
// The roads an order may take, in order: "service", "smtp", "graph",
// "gmail", or a list such as "service, smtp" (the next road takes over
// while nothing has left).
inline constexpr Setting SendVia{"MailAccount", "SendVia", "smtp"};
// The Graph road: its service (https, or http to loopback) and the scope
// of its own token.
inline constexpr Setting GraphUrl{"MailAccount", "GraphUrl", "https://graph.microsoft.com"};
inline constexpr Setting GraphScope{"MailAccount", "GraphScope", "https://graph.microsoft.com/.default"};
// The Gmail road: its service (https, or http to loopback), and the Google
// service account's JSON key, the account's other secret: from the file
// ServiceAccountKeyFile names (only this user may read it; relative to the
// account file's folder), enciphered into a system-wide account file that
// only root can write (ServiceAccountKeyEnciphered), or else from the
// credential store.
inline constexpr Setting GmailApiUrl{"MailAccount", "GmailApiUrl", "https://gmail.googleapis.com"};
inline constexpr Setting ServiceAccountKeyFile{"MailAccount", "ServiceAccountKeyFile", nullptr};
inline constexpr Setting ServiceAccountKeyEnciphered{"MailAccount", "ServiceAccountKeyEnciphered", nullptr};
// The service road: the maker's own order service (https, or http to
// loopback), to which the order goes with no secret.
inline constexpr Setting OrderServiceUrl{"MailAccount", "OrderServiceUrl", nullptr};
// The web proxy of the HTTPS requests: absent or empty for the system's,
// "none", or "http://host:port". SMTP never takes one.
inline constexpr Setting Proxy{"MailAccount", "Proxy", nullptr};

// The program's settings file, <program>.INI.
inline constexpr Setting RefNo{"Customer", "RefNo", nullptr};
// A window's placement, in the section of the window's class.
inline constexpr Setting PlacementLeft{nullptr, "Left", nullptr};
inline constexpr Setting PlacementTop{nullptr, "Top", nullptr};
inline constexpr Setting PlacementState{nullptr, "State", nullptr};
inline constexpr Setting PlacementPixelsPerInch{nullptr, "PixelsPerInch", nullptr};

// The maker's folder, under which each program keeps its own:
// <config folder>/ZADIVU/<program>/.
inline constexpr const char *MakerFolder = "ZADIVU";
// No file the program reads (settings, account, password, CA) is larger:
// a bigger one is the wrong file, and is refused without being read.
inline constexpr qint64 MaxFileBytes = 1024 * 1024;
// The account file's name, beside the settings file or system-wide.
inline constexpr const char *MailAccountFileName = "mail-account.ini";

} // namespace Settings

// The value of `key` in the current group of `settings` as one text, as it
// was written. QSettings reads an unquoted value with commas ("1,234") as a
// list of texts; every value of this program is a single text, so the
// commas are put back. Empty optional when the key is absent.
std::optional<QString> ReadSettingText(const QSettings &settings, const QString &key);

} // namespace orbek
