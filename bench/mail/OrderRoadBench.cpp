// The running program's own road for the benchmark script: SendOrderMail
// through the hidden mail window, as the order window's "Gönder" calls it.
//   orbek_bench_order_road PORT COUNT [--ca-file FILE] [--password-file FILE]
//                                     [--times FILE]
// sends the order COUNT times to 127.0.0.1:PORT, one connection each.
// Writes an account file in a temporary folder and names it with
// ProgramOptions. With --ca-file the account names that CaFile and requires
// TLS; with --password-file its PasswordFile is that file (so no credential
// store is asked, and the server must offer the login), else it says
// Authenticate=false (a server that takes the mail without one). --times
// appends the milliseconds each SendOrderMail took, one line an order. Boxes are
// not opened: any box is printed and the run fails. After each order the
// thread is held without its event loop for as long as the confirmation
// box might take to come up, then the loop runs 5 ms. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include "AppException.h"
#include "BenchOrder.h"
#include "CreateFormIfNeeded.h"
#include "MessageBoxService.h"
#include "ProgramOptions.h"
#include "ZMailGonder2ZEV.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

using namespace orbek;

namespace {

// How long the thread is held after an order, as while a box comes up.
constexpr int BoxComesUpMs = 20;

// Stands in for the real boxes: a box here means the send went wrong.
class PrintingBoxes : public MessageBoxService
{
public:
    int show(const BoxRequest &request) override
    {
        ++shown;
        std::fprintf(stderr, "box: %s\n", request.text.toUtf8().constData());
        return BoxResult::Ok;
    }
    int shown = 0;
};

// What the command line says beyond the port and the count.
struct RoadOptions
{
    QString caFile;
    QString passwordFile;
    QString timesFile;
};

bool writeFile(const QString &file, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
           && f.setPermissions(permissions);
}

int sendOrders(QApplication &app, quint16 port, int count, const RoadOptions &road)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString accountFile = dir.filePath(QStringLiteral("mail-account.ini"));
    QString account = QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\n")
                          .arg(bench::makerBox())
                          .arg(port);
    account += road.passwordFile.isEmpty() ? QStringLiteral("Authenticate=false\n")
                                           : QStringLiteral("PasswordFile=%1\n").arg(road.passwordFile);
    if (!road.caFile.isEmpty())
        account += QStringLiteral("RequireTls=true\nCaFile=%1\n").arg(road.caFile);
    if (!writeFile(accountFile, account.toUtf8(), QFile::ReadOwner | QFile::WriteOwner)) {
        std::fprintf(stderr, "cannot write the account in %s\n", qPrintable(dir.path()));
        return 1;
    }
    ProgramOptions options;
    options.accountFile = accountFile;
    ProgramOptions::setCurrent(options);

    auto boxes = std::make_shared<PrintingBoxes>();
    const std::shared_ptr<MessageBoxService> previous = MessageBoxService::install(boxes);
    const OrderEntries typed = bench::typedOrder();
    const QString text = OrderText(typed, bench::refNo());
    QFile times(road.timesFile);
    if (!road.timesFile.isEmpty() && !times.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(road.timesFile));
        return 1;
    }
    int status = 0;
    try {
        for (int i = 0; i < count && status == 0; ++i) {
            QElapsedTimer clock;
            clock.start();
            if (!SendOrderMail(typed.email, bench::refNo(), text) || boxes->shown > 0)
                status = 1;
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            // Only an order that went out is timed: a failure is no figure.
            if (status == 0 && times.isOpen()) {
                times.write(QByteArray::number(ms, 'f', 3) + '\n');
                times.flush();
            }
            // The order window now puts up its confirmation box, which takes
            // a while before its event loop runs. Stand for that without
            // running the loop: whatever of the exchange (QUIT) is still in
            // Qt's buffer waits for it, and the server's figure shows it.
            std::this_thread::sleep_for(std::chrono::milliseconds(BoxComesUpMs));
            // Then the event loop runs, as in the box, before the next order.
            QTimer::singleShot(5, &app, &QCoreApplication::quit);
            app.exec();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "send failed: %s\n", ExceptionMessage(e).toUtf8().constData());
        status = 1;
    }
    FormOwner::destroyAll();
    MessageBoxService::install(previous);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char *usage = "usage: orbek_bench_order_road PORT COUNT [--ca-file FILE] [--password-file FILE] "
                        "[--times FILE]\n";
    QCommandLineParser parser;
    const QCommandLineOption caFile(QStringLiteral("ca-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption timesFile(QStringLiteral("times"), QString(), QStringLiteral("FILE"));
    parser.addOptions({caFile, passwordFile, timesFile});
    if (!parser.parse(app.arguments()) || parser.positionalArguments().size() != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QStringList args = parser.positionalArguments();
    const quint16 port = quint16(args.at(0).toUInt());
    const int count = args.at(1).toInt();
    if (port == 0 || count <= 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    const RoadOptions road{parser.value(caFile), parser.value(passwordFile), parser.value(timesFile)};
    return sendOrders(app, port, count, road);
}
