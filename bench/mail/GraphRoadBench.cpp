// The Graph road for the benchmark script: the order mail posted to a
// Graph-like service with a client-credentials token, as the program's
// road does it.
//   orbek_bench_graph_road --graph-url URL --token-url URL --ca-file FILE
//                          --client-id ID --client-secret-file FILE
//                          [--proxy none|http://host:port] [--keep-token]
//                          --orders N --times FILE
// Without --keep-token each order gets a road of its own, so each fetches a
// token first. With it one road sends them all: a first order (the
// "warm-up") fetches the token, and the N orders after it use the one the
// road keeps; the run fails if the road would ask for another. --times
// gets a line an order: "<fresh|kept|warm-up> <start> <end> <ms>", start
// and end in milliseconds since the epoch (the relay notes when it accepted
// each connection on the same clock, so that each connection is counted
// with its order), ms what deliver() took. Any failure ends the run.
#include "BenchOrder.h"
#include "GraphRoad.h"
#include "OrderMail.h"
#include "OrderText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace orbek;

namespace {

MailMessage orderMail()
{
    const OrderEntries typed = bench::typedOrder();
    return OrderMail(MakerMail(bench::makerBox(), QDate::currentDate()), typed.email, bench::refNo(),
                     OrderText(typed, bench::refNo()));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the event loop a little, so that connections Qt closes go out.
void settle(QCoreApplication &app)
{
    QTimer::singleShot(5, &app, &QCoreApplication::quit);
    app.exec();
}

class Orders
{
public:
    Orders(QCoreApplication &app, QFile &times) : m_app(app), m_times(times) {}

    // One order on `road`; false (and why on stderr) when it failed.
    bool send(GraphRoad &road, const char *kind)
    {
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer clock;
        clock.start();
        try {
            road.deliver(m_mail);
        } catch (const MailRoadError &e) {
            std::fprintf(stderr, "%s order failed: %s\n", kind, e.message().toUtf8().constData());
            return false;
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        m_times.write(QByteArray(kind) + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(end) + ' '
                      + QByteArray::number(ms, 'f', 3) + '\n');
        m_times.flush();
        settle(m_app);
        return true;
    }

private:
    QCoreApplication &m_app;
    QFile &m_times;
    const MailMessage m_mail = orderMail();
};

int run(QCoreApplication &app, const GraphSettings &settings, int orders, bool keepToken, QFile &times)
{
    Orders order(app, times);
    if (!keepToken) {
        for (int i = 0; i < orders; ++i) {
            bool sent = false;
            {
                GraphRoad road(settings);
                sent = order.send(road, "fresh");
            } // its connections close before the next order
            settle(app);
            if (!sent)
                return 1;
        }
        return 0;
    }
    GraphRoad road(settings);
    if (!order.send(road, "warm-up"))
        return 1;
    for (int i = 0; i < orders; ++i) {
        if (road.tokens().needsRequest()) {
            std::fputs("the road did not keep its token\n", stderr);
            return 1;
        }
        if (!order.send(road, "kept"))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const char *usage = "usage: orbek_bench_graph_road --graph-url URL --token-url URL --ca-file FILE --client-id ID "
                        "--client-secret-file FILE [--proxy none|http://host:port] [--keep-token] --orders N "
                        "--times FILE\n";
    QCommandLineParser parser;
    const QCommandLineOption graphUrl(QStringLiteral("graph-url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption tokenUrl(QStringLiteral("token-url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption clientId(QStringLiteral("client-id"), QString(), QStringLiteral("ID"));
    const QCommandLineOption secretFile(QStringLiteral("client-secret-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("PROXY"));
    const QCommandLineOption keepToken(QStringLiteral("keep-token"));
    const QCommandLineOption ordersOption(QStringLiteral("orders"), QString(), QStringLiteral("N"));
    const QCommandLineOption timesFile(QStringLiteral("times"), QString(), QStringLiteral("FILE"));
    parser.addOptions({graphUrl, tokenUrl, caFile, clientId, secretFile, proxy, keepToken, ordersOption, timesFile});
    const int orders = parser.parse(app.arguments()) ? parser.value(ordersOption).toInt() : 0;
    if (orders <= 0 || !parser.positionalArguments().isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    for (const QCommandLineOption &required : {graphUrl, tokenUrl, caFile, clientId, secretFile, timesFile}) {
        if (!parser.isSet(required)) {
            std::fputs(usage, stderr);
            return 2;
        }
    }

    GraphSettings settings;
    settings.graphUrl = QUrl(parser.value(graphUrl));
    settings.mailbox = bench::makerBox();
    settings.credentials.tokenUrl = QUrl(parser.value(tokenUrl));
    settings.credentials.clientId = parser.value(clientId);
    settings.credentials.clientSecret = QString::fromUtf8(readFile(parser.value(secretFile))).trimmed();
    settings.credentials.scope = QStringLiteral("https://graph.microsoft.com/.default");
    settings.credentials.caFile = parser.value(caFile);
    settings.credentials.caCertificates = readFile(parser.value(caFile));
    QString problem;
    if (!ParseProxySetting(parser.value(proxy), settings.proxy, problem)) {
        std::fprintf(stderr, "--proxy: %s\n", problem.toUtf8().constData());
        return 2;
    }
    if (settings.credentials.clientSecret.isEmpty() || settings.credentials.caCertificates.isEmpty()) {
        std::fputs("cannot read the client secret or the CA file\n", stderr);
        return 2;
    }
    QFile times(parser.value(timesFile));
    if (!times.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(times.fileName()));
        return 1;
    }
    return run(app, settings, orders, parser.isSet(keepToken), times);
}
