#include "ProgramOptions.h"

namespace orbek {

namespace {
ProgramOptions &store()
{
    static ProgramOptions options;
    return options;
}
} // namespace

ProgramOptions ProgramOptions::parse(const QStringList &arguments)
{
    ProgramOptions options;
    // Qt's own options (-platform, -style ...) have been taken out by
    // QApplication already; anything else unknown is an error.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        auto takeValue = [&](const QString &name, QString &into) {
            if (arg.startsWith(name + QLatin1Char('='))) {
                into = arg.mid(name.size() + 1);
                return true;
            }
            if (arg == name) {
                if (i + 1 >= arguments.size()) {
                    options.error = name + QStringLiteral(" bir değer bekliyor");
                    return true;
                }
                into = arguments.at(++i);
                return true;
            }
            return false;
        };
        if (takeValue(QStringLiteral("--account"), options.accountFile))
            continue;
        if (takeValue(QStringLiteral("--ref-no"), options.refNo)) {
            options.refNoGiven = true;
            continue;
        }
        if (arg == QLatin1String("--store-mail-password")) {
            options.storeMailPassword = true;
            continue;
        }
        if (arg == QLatin1String("--show-account-file")) {
            options.showAccountFile = true;
            continue;
        }
        options.error = QStringLiteral("Bilinmeyen seçenek: ") + arg;
    }
    return options;
}

QString ProgramOptions::usage()
{
    return QStringLiteral("kullanım: orbek [--account DOSYA] [--ref-no NUMARA] | --store-mail-password "
                          "[--account DOSYA] | --show-account-file [--account DOSYA]");
}

const ProgramOptions &ProgramOptions::current()
{
    return store();
}

void ProgramOptions::setCurrent(const ProgramOptions &options)
{
    store() = options;
}

} // namespace orbek
