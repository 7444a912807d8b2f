// Start-up: application, title, main window, hidden order window, message
// loop. The road of an order starts at the main window's order command,
// which runs ShowOrderWindow (order window -> SendOrderMail -> SMTP); the
// README's "How an order travels" follows it to the wire.
#include "AccountCheck.h"
#include "AccountSecretCipher.h"
#include "AccountSecretStore.h"
#include "AppIcon.h"
#include "ApplicationTitle.h"
#include "CreateFormIfNeeded.h"
#include "ErrorReport.h"
#include "MainORBEK.h"
#include "NativePath.h"
#include "PasswordPrompt.h"
#include "ProgramInputs.h"
#include "ProgramOptions.h"
#include "UiLook.h"
#include "UpgSiparis.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

using namespace orbek;

namespace {

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void print(FILE *stream, const QString &text)
{
    WriteText(stream, text + QLatin1Char('\n'));
}

// A wrong command line: what was wrong and how to say it right.
int reportWrongCommandLine(const ProgramOptions &options)
{
    print(stderr, QStringLiteral("orbek: ") + options.error);
    print(stderr, ProgramOptions::usage());
    print(stderr, QStringLiteral("Seçeneklerin açıklaması: orbek --help"));
    return 2;
}

int printAccountFile()
{
    try {
        print(stdout, NativePath(ObtainMailAccountFile()));
        return 0;
    } catch (const std::exception &e) {
        print(stderr, ExceptionMessage(e));
        return 1;
    }
}

// The terminal commands: no window and no display needed. The account
// lookup needs an application object for its folders, a core one is enough.
int runTerminalCommand(int argc, char *argv[], const ProgramOptions &options)
{
    if (options.help) {
        print(stdout, ProgramOptions::helpText());
        return 0;
    }
    if (options.version) {
        print(stdout, ProgramOptions::versionText());
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (options.showAccountFile)
        return printAccountFile();
    if (options.encipherMailPassword)
        return RunEncipherMailPassword(options.accountFile, stdin, stdout, stderr);
    if (options.encipherServiceAccountKey)
        return RunEncipherServiceAccountKey(options.accountFile, stdin, stdout, stderr);
    if (options.storeServiceAccountKey)
        return RunStoreServiceAccountKey(ObtainMailAccountFile, stdin, stdout, stderr);
    if (options.checkAccount)
        return RunAccountCheck(ObtainMailAccountFile, options.sendTest, stdout, stderr);
    return RunStoreMailPassword(ObtainMailAccountFile, stdin, stdout, stderr);
}

int runWindows(QApplication &app)
{
    SetApplicationTitle(DefaultApplicationTitle());
    QApplication::setWindowIcon(AppIcon::icon());
    UiLook::applyEditorStyle(app);

    int result = 1;
    RunHandler([&] {
        CreateFormIfNeeded(frmMainORBEK);
        TfrmMainORBEK::setOrderCommand(ShowOrderWindow);
        CreateFormIfNeeded(frmUpgSiparis); // made now, shown by the order command
        frmMainORBEK->show();
        result = app.exec();
    });
    FormOwner::destroyAll();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // Judged before any application exists: help, version, the terminal
    // commands and a wrong command line must not need a display. Qt's own
    // options are known to the parse and left to QApplication.
    const ProgramOptions options = ProgramOptions::parse(argumentsOf(argc, argv));
    if (!options.error.isEmpty())
        return reportWrongCommandLine(options);
    ProgramOptions::setCurrent(options);
    if (options.isTerminalCommand())
        return runTerminalCommand(argc, argv, options);

    QApplication app(argc, argv);
    return runWindows(app);
}
