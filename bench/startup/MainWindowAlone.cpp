// orbek's start-up without its hidden order window: the same steps as the
// program's up to the main window, to tell the order window's share of the
// start-up figures from the main window's.
#include "AppIcon.h"
#include "ApplicationTitle.h"
#include "CreateFormIfNeeded.h"
#include "MainORBEK.h"
#include "UiLook.h"

#include <QApplication>

using namespace orbek;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SetApplicationTitle(DefaultApplicationTitle());
    QApplication::setWindowIcon(AppIcon::icon());
    UiLook::applyEditorStyle(app);
    CreateFormIfNeeded(frmMainORBEK);
    frmMainORBEK->show();
    return app.exec();
}
