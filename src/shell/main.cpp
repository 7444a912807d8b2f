// Start-up: application, title, main window, hidden order window, message
// loop. The road of an order starts at the main window's order command,
// which runs ShowOrderWindow (order window -> SendOrderMail -> SMTP); the
// README's "How an order travels" follows it to the wire.
#include "AppIcon.h"
#include "ApplicationTitle.h"
#include "CreateFormIfNeeded.h"
#include "ErrorReport.h"
#include "MailPasswordStore.h"
#include "MainORBEK.h"
#include "NativePath.h"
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
    std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stream);
}

// Parses the command line the application has left (Qt takes its own
// options first) and makes it the program's options.
bool takeOptions()
{
    const ProgramOptions options = ProgramOptions::parse(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        print(stderr, QStringLiteral("orbek: ") + options.error);
        print(stderr, ProgramOptions::usage());
        return false;
    }
    ProgramOptions::setCurrent(options);
    return true;
}

// The terminal commands: no window and no display needed.
int runTerminalCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!takeOptions())
        return 2;
    if (ProgramOptions::current().showAccountFile) {
        try {
            print(stdout, NativePath(ObtainMailAccountFile()));
            return 0;
        } catch (const std::exception &e) {
            print(stderr, ExceptionMessage(e));
            return 1;
        }
    }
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
    // Read before any application exists: a terminal command must not need
    // a display. Errors are reported by the parse that follows.
    if (ProgramOptions::parse(argumentsOf(argc, argv)).isTerminalCommand())
        return runTerminalCommand(argc, argv);

    QApplication app(argc, argv);
    if (!takeOptions())
        return 2;
    return runWindows(app);
}
