// The yardstick for orbek's start-up: the least a Qt Widgets program does to
// put a window of the same size on the screen. With --with-text it also
// shows one line of text, to tell what drawing any text costs (the font
// set-up, shaping and rasterising) from what orbek adds.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("En küçük pencere"));
    window.setFixedSize(641, 477);
    if (argc > 1 && std::strcmp(argv[1], "--with-text") == 0)
        (new QLabel(QStringLiteral("Yıllık Güncelleme Sipariş Et"), &window))->move(20, 20);
    window.show();
    return app.exec();
}
