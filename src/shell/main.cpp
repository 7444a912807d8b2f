// Start-up: application, title, main window, hidden order window, message
// loop. The road of an order starts at the main window's order command,
// which runs ShowOrderWindow (order window -> SendOrderMail -> SMTP).
#include "AppIcon.h"
#include "ApplicationTitle.h"
#include "CreateFormIfNeeded.h"
#include "ErrorReport.h"
#include "MailPasswordStore.h"
#include "MainORBEK.h"
#include "ProgramOptions.h"
#include "UiLook.h"
#include "UpgSiparis.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace orbek;

namespace {

bool takeOptions(const QStringList &arguments)
{
    const ProgramOptions options = ProgramOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "orbek: %s\n", qUtf8Printable(options.error));
        std::fprintf(stderr, "kullanım: orbek [--account DOSYA] [--ref-no NUMARA] | --store-mail-password [--account DOSYA]\n");
        return false;
    }
    ProgramOptions::setCurrent(options);
    return true;
}

// "orbek --store-mail-password": a terminal command, no window and no
// display needed.
int storeMailPassword(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!takeOptions(QCoreApplication::arguments()))
        return 2;
    return RunStoreMailPassword(stdin, stdout, stderr);
}

bool asksToStorePassword(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--store-mail-password") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksToStorePassword(argc, argv))
        return storeMailPassword(argc, argv);

    QApplication app(argc, argv);
    if (!takeOptions(QCoreApplication::arguments()))
        return 2;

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
