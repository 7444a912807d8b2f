#pragma once

#include <QString>
#include <QStringList>

namespace orbek {

// What the command line asked for. Parsed once in main, before any
// application exists, and kept as the program's options; read only by the
// functions that take from the running program (ProgramInputs.h), which
// hand what they need on as parameters.
struct ProgramOptions
{
    QString accountFile; // --account FILE: the mail account INI to use
    QString refNo;       // --ref-no N: as typed; empty when not given
    bool refNoGiven = false;
    bool storeMailPassword = false;         // --store-mail-password
    bool showAccountFile = false;           // --show-account-file
    bool encipherMailPassword = false;      // --encipher-mail-password
    bool storeServiceAccountKey = false;    // --store-service-account-key
    bool encipherServiceAccountKey = false; // --encipher-service-account-key
    bool checkAccount = false;              // --check-account
    bool sendTest = false;                  // --send-test: with --check-account only
    bool help = false;                      // -h, --help
    bool version = false;                   // -v, --version
    QString error;                          // non-empty when the command line was wrong

    // A command that runs in the terminal and opens no window.
    bool isTerminalCommand() const
    {
        return storeMailPassword || showAccountFile || encipherMailPassword || storeServiceAccountKey
               || encipherServiceAccountKey || checkAccount || help || version;
    }

    // Qt's own options (-platform, -style ...) are accepted and left to
    // QApplication, so that the line can be judged before it exists.
    static ProgramOptions parse(const QStringList &arguments);
    // The synopsis, for an error message.
    static QString usage();
    // What --help prints: the synopsis and every option, in Turkish.
    static QString helpText();
    // What --version prints: "orbek <version>".
    static QString versionText();

    static const ProgramOptions &current();
    static void setCurrent(const ProgramOptions &options);
};

} // namespace orbek
