#pragma once

#include <QString>
#include <QStringList>

namespace orbek {

// What the command line asked for. Parsed once in main and kept as the
// program's options; read only by the functions that take from the running
// program (ProgramInputs.h), which hand what they need on as parameters.
struct ProgramOptions
{
    QString accountFile; // --account FILE: the mail account INI to use
    QString refNo;       // --ref-no N: as typed; empty when not given
    bool refNoGiven = false;
    bool storeMailPassword = false; // --store-mail-password
    bool showAccountFile = false;   // --show-account-file
    QString error;                  // non-empty when the command line was wrong

    // A command that runs in the terminal and opens no window.
    bool isTerminalCommand() const { return storeMailPassword || showAccountFile; }

    static ProgramOptions parse(const QStringList &arguments);
    // One line naming every option, for an error message.
    static QString usage();

    static const ProgramOptions &current();
    static void setCurrent(const ProgramOptions &options);
};

} // namespace orbek
