// Start-up: application, title, main window, hidden order window, message
// loop. Everything an order does starts at the main window's order command.
#include "AppIcon.h"
#include "ApplicationTitle.h"
#include "CreateFormIfNeeded.h"
#include "MainORBEK.h"
#include "ProgramOptions.h"
#include "UiLook.h"

#include <QApplication>

#include <cstdio>

using namespace orbek;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const ProgramOptions options = ProgramOptions::parse(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "orbek: %s\n", qUtf8Printable(options.error));
        return 2;
    }
    ProgramOptions::setCurrent(options);

    SetApplicationTitle(DefaultApplicationTitle());
    QApplication::setWindowIcon(AppIcon::icon());
    UiLook::applyEditorStyle(app);

    CreateFormIfNeeded(frmMainORBEK);

    frmMainORBEK->show();
    const int result = app.exec();
    FormOwner::destroyAll();
    return result;
}
