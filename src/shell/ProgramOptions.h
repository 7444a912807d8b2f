#pragma once

#include <QString>
#include <QStringList>

namespace orbek {

// What the command line asked for. Parsed once in main; read by the parts
// that need it (mail account file, reference number).
struct ProgramOptions
{
    QString accountFile;          // --account FILE: the mail account INI to use
    QString refNo;                // --ref-no N: as typed; empty when not given
    bool refNoGiven = false;
    bool storeMailPassword = false; // --store-mail-password
    QString error;                // non-empty when the command line was wrong

    static ProgramOptions parse(const QStringList &arguments);

    static const ProgramOptions &current();
    static void setCurrent(const ProgramOptions &options);
};

} // namespace orbek
