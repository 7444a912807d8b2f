// Drives the SMTP client for the benchmark script:
//   orbek_bench_mail dump FILE                 writes the order mail as sent (8bit)
//   orbek_bench_mail dump-data FILE            writes what follows DATA on the wire:
//                                              the same mail dot-stuffed, then ".\r\n"
//   orbek_bench_mail send PORT COUNT           sends it COUNT times, one connection each
//   orbek_bench_mail responsiveness PORT COUNT sends it while a 5 ms timer ticks on the
//                                              same thread; prints the longest gap
// The server is always 127.0.0.1.
#include "BenchOrder.h"
#include "MailMessage.h"
#include "OrderMail.h"
#include "OrderText.h"
#include "SmtpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace orbek;

namespace {

// The order mail as the program builds it, from typed entries.
MailMessage orderMail()
{
    const OrderEntries typed = bench::typedOrder();
    return OrderMail(MakerMail(bench::makerBox(), QDate::currentDate()), typed.email, bench::refNo(),
                     OrderText(typed, bench::refNo()));
}

SmtpClient *makeClient(quint16 port)
{
    auto *client = new SmtpClient;
    SmtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.username = bench::makerBox();
    client->setSettings(s);
    return client;
}

void sendOnce(SmtpClient &client, const MailMessage &mail)
{
    client.connectToServer();
    client.send(mail);
    client.disconnectFromServer();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: orbek_bench_mail dump FILE | dump-data FILE | send PORT COUNT | responsiveness PORT COUNT\n");
    return 2;
}

int writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return 1;
    return 0;
}

void sendRepeatedly(QCoreApplication &app, SmtpClient &client, const MailMessage &mail, int count)
{
    for (int i = 0; i < count; ++i) {
        sendOnce(client, mail);
        // Let the QUIT and the close go out before the next one.
        QTimer::singleShot(5, &app, &QCoreApplication::quit);
        app.exec();
    }
}

// Sends while a 5 ms timer ticks on the same thread and prints the longest
// gap between two ticks, per exchange and overall.
void measureResponsiveness(SmtpClient &client, const MailMessage &mail, int count)
{
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    timer.start();
    for (int i = 0; i < count; ++i) {
        const qint64 before = longest;
        longest = 0;
        sendOnce(client, mail);
        std::printf("  exchange %d: longest gap %.2f ms\n", i + 1, longest / 1e6);
        longest = std::max(longest, before);
    }
    timer.stop();
    std::printf("exchanges: %d, time: %.0f ms, 5 ms ticks: %lld, longest gap between ticks: %.2f ms\n", count,
                clock.nsecsElapsed() / 1e6, static_cast<long long>(ticks), longest / 1e6);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return usage();
    const QString mode = args.at(1);
    const MailMessage mail = orderMail();
    if (mode == QLatin1String("dump"))
        return writeFile(args.at(2), mail.toWire(BodyEncoding::EightBit));
    // As SmtpClient::send writes it after a 354 from a server offering 8BITMIME.
    if (mode == QLatin1String("dump-data"))
        return writeFile(args.at(2), MailMessage::dotStuff(mail.toWire(BodyEncoding::EightBit)) + ".\r\n");
    if (args.size() < 4 || (mode != QLatin1String("send") && mode != QLatin1String("responsiveness")))
        return usage();

    const quint16 port = quint16(args.at(2).toUInt());
    const int count = args.at(3).toInt();
    SmtpClient *client = makeClient(port);
    try {
        if (mode == QLatin1String("send"))
            sendRepeatedly(app, *client, mail, count);
        else
            measureResponsiveness(*client, mail, count);
    } catch (const SmtpError &e) {
        std::fprintf(stderr, "send failed: %s\n", e.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
