// The yardstick for orbek's start-up: the least a Qt Widgets program does to
// put a window of the same size on the screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("En küçük pencere"));
    window.setFixedSize(641, 477);
    window.show();
    return app.exec();
}
