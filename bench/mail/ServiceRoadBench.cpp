// The order service road for the benchmark script: the window's order
// posted to the maker's order service as the program's road posts it.
//   orbek_bench_service_road --url URL --ca-file FILE
//                            [--proxy none|http://host:port] --orders N
//                            --times FILE
// Each order gets a road of its own and a key of its own, as each order a
// customer sends does: a connection, its TLS handshake and the POST. --times
// gets a line an order: "order <start> <end> <ms>", start and end in
// milliseconds since the epoch (the relay notes when it accepted each
// connection on the same clock), ms what deliverOrder() took. Any failure
// ends the run.
#include "BenchOrder.h"
#include "OrderPost.h"
#include "OrderServiceRoad.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace orbek;

namespace {

QByteArray readCaFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the event loop a little, so that connections Qt closes go out.
void settleConnections(QCoreApplication &app)
{
    QTimer::singleShot(5, &app, &QCoreApplication::quit);
    app.exec();
}

int run(QCoreApplication &app, const OrderServiceSettings &settings, int orders, QFile &times)
{
    OrderPost order;
    order.entries = bench::typedOrder();
    order.referenceNumber = bench::refNo();
    for (int i = 0; i < orders; ++i) {
        order.idempotencyKey = NewIdempotencyKey();
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer clock;
        clock.start();
        try {
            OrderServiceRoad road(settings);
            road.deliverOrder(order);
        } catch (const MailRoadError &e) {
            std::fprintf(stderr, "order %d failed: %s\n", i + 1, e.message().toUtf8().constData());
            return 1;
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        times.write("order " + QByteArray::number(start) + ' ' + QByteArray::number(end) + ' '
                    + QByteArray::number(ms, 'f', 3) + '\n');
        times.flush();
        settleConnections(app);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const char *usage = "usage: orbek_bench_service_road --url URL --ca-file FILE [--proxy none|http://host:port] "
                        "--orders N --times FILE\n";
    QCommandLineParser parser;
    const QCommandLineOption url(QStringLiteral("url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("PROXY"));
    const QCommandLineOption ordersOption(QStringLiteral("orders"), QString(), QStringLiteral("N"));
    const QCommandLineOption timesFile(QStringLiteral("times"), QString(), QStringLiteral("FILE"));
    parser.addOptions({url, caFile, proxy, ordersOption, timesFile});
    const int orders = parser.parse(app.arguments()) ? parser.value(ordersOption).toInt() : 0;
    if (orders <= 0 || !parser.positionalArguments().isEmpty() || !parser.isSet(url) || !parser.isSet(caFile)
        || !parser.isSet(timesFile)) {
        std::fputs(usage, stderr);
        return 2;
    }

    OrderServiceSettings settings;
    settings.url = QUrl(parser.value(url));
    settings.caFile = parser.value(caFile);
    settings.caCertificates = readCaFile(settings.caFile);
    QString problem;
    if (!ParseProxySetting(parser.value(proxy), settings.proxy, problem)) {
        std::fprintf(stderr, "--proxy: %s\n", problem.toUtf8().constData());
        return 2;
    }
    if (settings.caCertificates.isEmpty()) {
        std::fputs("cannot read the CA file\n", stderr);
        return 2;
    }
    QFile times(parser.value(timesFile));
    if (!times.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(times.fileName()));
        return 1;
    }
    return run(app, settings, orders, times);
}
