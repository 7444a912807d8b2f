// Drives the SMTP client for the benchmark script:
//   orbek_bench_mail dump FILE                 writes the order mail as sent (8bit)
//   orbek_bench_mail send PORT COUNT           sends it COUNT times, one connection each
//   orbek_bench_mail responsiveness PORT COUNT sends it while a 5 ms timer ticks on the
//                                              same thread; prints the longest gap
// The server is always 127.0.0.1.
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
    OrderEntries typed;
    typed.programs = QStringLiteral("ÖN MUHASEBE\nÇEK-SENET");
    typed.name = QStringLiteral("Şükrü Çağlayan");
    typed.landline = QStringLiteral("0212 5551234");
    typed.mobile = QStringLiteral("0532 5551234");
    typed.fax = QString(12, QLatin1Char(' '));
    typed.email = QStringLiteral("musteri@ornek.test");
    const QString refNo = QStringLiteral("12345");
    return OrderMail(MakerMail(QStringLiteral("maker@zev.test"), QDate::currentDate()), typed.email, refNo,
                     OrderText(typed, refNo));
}

SmtpClient *makeClient(quint16 port)
{
    auto *client = new SmtpClient;
    SmtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.username = QStringLiteral("maker@zev.test");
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
    std::fprintf(stderr, "usage: orbek_bench_mail dump FILE | send PORT COUNT | responsiveness PORT COUNT\n");
    return 2;
}

int dump(const MailMessage &mail, const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    f.write(mail.toWire(BodyEncoding::EightBit));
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
        return dump(mail, args.at(2));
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
