#include "ApplicationTitle.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    orbek::SetApplicationTitle(orbek::DefaultApplicationTitle());
    return 0;
}
