// Drives the SMTP client for the benchmark script:
//   orbek_bench_mail dump FILE                 writes the order mail as sent (8bit)
//   orbek_bench_mail send PORT COUNT           sends it COUNT times, one connection each
//   orbek_bench_mail responsiveness PORT COUNT sends it while a 5 ms timer ticks on the
//                                              same thread; prints the longest gap
// The server is always 127.0.0.1.
#include "MailMessage.h"
#include "SmtpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace orbek;

namespace {

MailMessage orderMail()
{
    MailMessage m;
    m.date = QDateTime(QDate::currentDate(), QTime(0, 0));
    m.priority = MailPriority::High;
    m.sender.address = QStringLiteral("maker@zev.test");
    m.recipients = {MailAddress{QString(), QStringLiteral("maker@zev.test")}};
    m.setFromText(QStringLiteral("ZEV Otomatik Siparis Sistemi<musteri@ornek.test>"));
    m.subject = QStringLiteral("Referans No=12345 icin Yillik Guncelleme Siparisi");
    m.body = QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n"
                            "Referans No =12345\r\n"
                            "Program =ÖN MUHASEBE\r\nÇEK-SENET\r\n"
                            "Adı Soyadı =Şükrü Çağlayan\r\n"
                            "Sabit Telefon =0212 5551234\r\n"
                            "Cep Telefonu =0532 5551234\r\n"
                            "Faks =            \r\n"
                            "E-Posta =musteri@ornek.test\r\n");
    m.setExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("ZEV Mail Sender"));
    return m;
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return usage();
    const QString mode = args.at(1);
    const MailMessage mail = orderMail();

    if (mode == QLatin1String("dump")) {
        QFile f(args.at(2));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        f.write(mail.toWire(BodyEncoding::EightBit));
        return 0;
    }
    if (args.size() < 4)
        return usage();
    const quint16 port = quint16(args.at(2).toUInt());
    const int count = args.at(3).toInt();
    SmtpClient *client = makeClient(port);

    try {
        if (mode == QLatin1String("send")) {
            for (int i = 0; i < count; ++i) {
                sendOnce(*client, mail);
                // Let the QUIT and the close go out before the next one.
                QTimer::singleShot(5, &app, &QCoreApplication::quit);
                app.exec();
            }
            return 0;
        }
        if (mode == QLatin1String("responsiveness")) {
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
                sendOnce(*client, mail);
                std::printf("  exchange %d: longest gap %.2f ms\n", i + 1, longest / 1e6);
                longest = std::max(longest, before);
            }
            timer.stop();
            std::printf("exchanges: %d, time: %.0f ms, 5 ms ticks: %lld, longest gap between ticks: %.2f ms\n", count,
                        clock.nsecsElapsed() / 1e6, static_cast<long long>(ticks), longest / 1e6);
            return 0;
        }
    } catch (const SmtpError &e) {
        std::fprintf(stderr, "send failed: %s\n", e.message().toUtf8().constData());
        return 1;
    }
    return usage();
}
