// Build-time tool: writes the program's picture as PNG files for the
// desktop (the installed icon theme entries).
#include "AppIcon.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orbek_write_icon OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : {48, 128, 256}) {
        const QString file = out.filePath(QStringLiteral("orbek-%1.png").arg(size));
        if (!orbek::AppIcon::render(size).save(file, "PNG")) {
            std::fprintf(stderr, "orbek_write_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
