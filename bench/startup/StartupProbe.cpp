// Preloaded (LD_PRELOAD) into a program under measurement: when its first
// top-level window has been painted and flushed, prints the moment
// (CLOCK_MONOTONIC, shared by every process of the machine, so the parent
// that started the program can subtract its own start time) and the
// resident memory at that moment, then ends the program. The program itself
// carries no measuring code: the same probe goes into orbek and into the
// minimal window it is compared with.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// VmRSS from /proc/self/status, in kB; -1 when it cannot be read.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class FirstPaintProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_seen || event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow())
            return false;
        m_seen = true;
        // Queued: runs once this paint has been flushed to the screen.
        QMetaObject::invokeMethod(this, &FirstPaintProbe::report, Qt::QueuedConnection);
        return false;
    }

private:
    void report()
    {
        const long long painted = monotonicNanoseconds();
        std::printf("FIRST_PAINT_NS %lld RSS_KB %ld\n", painted, residentKilobytes());
        std::fflush(stdout);
        std::_Exit(0); // what follows the first paint is not start-up
    }

    bool m_seen = false;
};

void installProbe()
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->installEventFilter(new FirstPaintProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
