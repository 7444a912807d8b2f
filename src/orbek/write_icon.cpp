// Build-time tool: writes the program's picture as PNG files for the
// desktop (the installed icon theme entries), or as one Windows icon file
// for the program's resources and its installer.
#include "AppIcon.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>

namespace {

int writePngs(const QDir &out)
{
    for (int size : {48, 128, 256}) {
        const QString file = out.filePath(QStringLiteral("orbek-%1.png").arg(size));
        if (!orbek::AppIcon::render(size).save(file, "PNG")) {
            std::fprintf(stderr, "orbek_write_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

void appendLE16(QByteArray &bytes, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&le), sizeof le);
}

void appendLE32(QByteArray &bytes, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// An .ico file whose images are PNG streams (read by Windows since Vista):
// the icon directory, one 16-byte entry per size, then the PNG data.
int writeIco(const QString &file)
{
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    QList<QByteArray> images;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!orbek::AppIcon::render(size).save(&buffer, "PNG"))
            return 1;
        images << png;
    }
    QByteArray ico;
    appendLE16(ico, 0); // reserved
    appendLE16(ico, 1); // type: icon
    appendLE16(ico, quint16(count));
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        ico.append(char(sizes[i] == 256 ? 0 : sizes[i])); // width, 0 meaning 256
        ico.append(char(sizes[i] == 256 ? 0 : sizes[i])); // height
        ico.append(char(0));                              // no palette
        ico.append(char(0));                              // reserved
        appendLE16(ico, 1);                               // colour planes
        appendLE16(ico, 32);                              // bits per pixel
        appendLE32(ico, quint32(images[i].size()));
        appendLE32(ico, offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray &png : images)
        ico += png;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ico) != ico.size()) {
        std::fprintf(stderr, "orbek_write_icon: cannot write %s\n", qPrintable(file));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--ico") == 0)
        return writeIco(QString::fromLocal8Bit(argv[2]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: orbek_write_icon OUTPUT_FOLDER | --ico FILE.ico\n");
        return 2;
    }
    return writePngs(QDir(QString::fromLocal8Bit(argv[1])));
}
