// orbek-order-service: takes the customers' orders over HTTP(S) into a
// durable spool, from which the delivery worker sends them to the maker.
//
//   orbek-order-service [--config FILE]
//   orbek-order-service [--config FILE] --list [--state pending|failed|delivered]
//   orbek-order-service [--config FILE] --retry ID
//
// Exit status 2: the command line or the configuration does not hold.

#include "Delivery.h"
#include "HttpServer.h"
#include "OrderExchange.h"
#include "ServiceConfig.h"
#include "ServiceLog.h"
#include "Spool.h"
#include "SpoolWriter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace orbek::service;

namespace {

struct Options
{
    QString configFile = QLatin1String(DefaultConfigFile);
    bool list = false;
    std::optional<OrderState> state;
    std::optional<std::int64_t> retryId;
};

[[noreturn]] void usage(const QString &problem)
{
    std::fprintf(stderr,
                 "orbek-order-service: %s\nkullanım: orbek-order-service [--config DOSYA] [--list [--state "
                 "pending|failed|delivered] | --retry NO]\n",
                 problem.toLocal8Bit().constData());
    std::exit(2);
}

Options parseOptions(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto next = [&]() -> QString {
            if (i + 1 >= args.size())
                usage(arg + QStringLiteral(" bir değer ister"));
            return args[++i];
        };
        if (arg == QLatin1String("--config")) {
            o.configFile = next();
        } else if (arg == QLatin1String("--list")) {
            o.list = true;
        } else if (arg == QLatin1String("--state")) {
            const QString name = next();
            o.state = StateFromName(name);
            if (!o.state)
                usage(QStringLiteral("bilinmeyen durum: ") + name);
        } else if (arg == QLatin1String("--retry")) {
            bool ok = false;
            o.retryId = next().toLongLong(&ok);
            if (!ok)
                usage(QStringLiteral("--retry bir sipariş numarası ister"));
        } else {
            usage(QStringLiteral("bilinmeyen seçenek: ") + arg);
        }
    }
    if ((o.list && o.retryId) || (o.state && !o.list))
        usage(QStringLiteral("--state yalnızca --list ile, --list ile --retry birlikte verilmez"));
    return o;
}

[[noreturn]] void refuse(const ConfigError &e)
{
    std::fprintf(stderr, "orbek-order-service: %s\n", e.line().toLocal8Bit().constData());
    std::exit(2);
}

std::unique_ptr<Spool> openSpool(const ServiceConfig &config)
{
    try {
        return std::make_unique<Spool>(config.spoolFile);
    } catch (const SpoolError &e) {
        refuse(ConfigError(config.file, QStringLiteral("SpoolFile"),
                           QStringLiteral("%1 açılamadı: %2").arg(config.spoolFile, QString::fromUtf8(e.what()))));
    }
}

QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return text;
}

int listOrders(Spool &spool, std::optional<OrderState> state)
{
    for (const SpooledOrder &o : spool.list(state)) {
        const QString time = QDateTime::fromMSecsSinceEpoch(o.receivedAt, Qt::UTC).toString(Qt::ISODate);
        const QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                                 .arg(o.id)
                                 .arg(time, oneLine(o.order.entries.email), QLatin1String(StateName(o.state)))
                                 .arg(o.attempts)
                                 .arg(oneLine(o.lastError));
        std::fputs(line.toUtf8().constData(), stdout);
    }
    return 0;
}

int retryOrder(Spool &spool, std::int64_t id)
{
    if (spool.retry(id, SpoolWriter::nowMs())) {
        LogLine(LogNotice, QStringLiteral("order %1 put back to pending").arg(id));
        return 0;
    }
    std::fprintf(stderr, "orbek-order-service: %lld numaralı başarısız bir sipariş yok\n", static_cast<long long>(id));
    return 1;
}

// Ten thousand connections need as many descriptors; the hard limit is the
// administrator's word, the soft one only a default.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The first wait before an order is tried again. Only the tests shorten
// it, so that a mail server that comes back is seen within their time.
RetryPlan retryPlan()
{
    RetryPlan plan;
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("ORBEK_SERVICE_TEST_FIRST_RETRY_MS").toLongLong(&ok);
    if (ok && ms > 0)
        plan.firstWaitMs = ms;
    return plan;
}

// How many TLS connections may be mid-request at once. Only the tests
// lower it, so that a few connections reach it.
std::size_t tlsMidRequestLimit()
{
    bool ok = false;
    const qint64 limit = qEnvironmentVariable("ORBEK_SERVICE_TEST_TLS_MID_REQUEST").toLongLong(&ok);
    return ok && limit > 0 ? std::size_t(limit) : HttpBounds::TlsMidRequest;
}

[[noreturn]] void refuseAccount(const ServiceConfig &config, const orbek::MailAccountError &e)
{
    refuse(ConfigError(config.file, QStringLiteral("[MailAccount]"), e.message()));
}

int serve(const ServiceConfig &config)
{
    raiseDescriptorLimit();
    boost::asio::io_context io(1);
    Metrics metrics;
    std::optional<Delivery> delivery;
    try {
        delivery.emplace(openSpool(config),
                         LoadDeliveryAccount(config.file, qEnvironmentVariable("CREDENTIALS_DIRECTORY")), metrics,
                         retryPlan());
        delivery->start();
    } catch (const orbek::MailAccountError &e) {
        refuseAccount(config, e);
    }
    auto writer = std::make_unique<SpoolWriter>(openSpool(config), config.ordersPerAddressPerHour, config.ordersPerHour,
                                                [&delivery] { delivery->wake(); });
    OrderExchange exchange(io.get_executor(), *writer, metrics, config.trustedProxies);
    std::optional<HttpServer> server;
    try {
        server.emplace(io, config, exchange);
    } catch (const ConfigError &e) {
        refuse(e);
    }
    server->setTlsMidRequestLimit(tlsMidRequestLimit());
    boost::asio::signal_set signalSet(io, SIGHUP, SIGTERM, SIGINT);
    std::function<void(const boost::system::error_code &, int)> onSignal = [&](auto ec, int signal) {
        if (ec)
            return;
        if (signal == SIGHUP) {
            server->reloadTls();
            return signalSet.async_wait(onSignal);
        }
        LogLine(LogNotice, QStringLiteral("stopping"));
        server->stop();
        io.stop();
    };
    signalSet.async_wait(onSignal);
    server->start();
    const auto endpoint = server->localEndpoint();
    LogLine(LogNotice, QStringLiteral("listening on %1:%2 (%3), spool %4")
                           .arg(QString::fromStdString(endpoint.address().to_string()))
                           .arg(endpoint.port())
                           .arg(config.usesTls() ? QStringLiteral("https") : QStringLiteral("http"), config.spoolFile));
    io.run();
    server.reset();
    // The writer takes what is queued before the exchange it answers goes;
    // those replies are not sent, and a client's retry with its key gets
    // the same order.
    writer.reset();
    delivery->stop();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A peer that goes away must not end the service, nor a full disk's
    // file size limit: both come back as errors where they can be answered.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(QCoreApplication::arguments());

    ServiceConfig config;
    try {
        config = ReadServiceConfig(options.configFile, qEnvironmentVariable("STATE_DIRECTORY"));
        CheckMailAccountSection(config.file);
    } catch (const ConfigError &e) {
        refuse(e);
    }
    try {
        if (options.list || options.retryId) {
            const std::unique_ptr<Spool> spool = openSpool(config);
            return options.list ? listOrders(*spool, options.state) : retryOrder(*spool, *options.retryId);
        }
        return serve(config);
    } catch (const SpoolError &e) {
        LogLine(LogError, QStringLiteral("spool: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
}
