#include "AccountCheck.h"

#include "AccountSecretSource.h"
#include "AppException.h"
#include "GmailAccountCheck.h"
#include "GraphAccountCheck.h"
#include "MailDispatch.h"
#include "MailRoads.h"
#include "NativePath.h"
#include "OrderMail.h"
#include "OrderPost.h"
#include "OrderServiceAccountCheck.h"
#include "PasswordPrompt.h"
#include "ReferenceNumber.h"
#include "SecretForms.h"
#include "SecretWipe.h"
#include "SmtpAccountCheck.h"

#include <QDate>
#include <QDateTime>

#include <memory>

namespace orbek {

namespace {

// Stands in for the customer's typed address where the account sends
// orders from it (FromCustomerAddress=true): a check has no customer.
const QString ExampleCustomer = QStringLiteral("musteri@example.com");

// Everything printed may quote a server: its control characters are shown,
// never obeyed by the terminal.
void printLine(FILE *stream, const QString &text)
{
    WriteText(stream, VisibleControls(text) + QLatin1Char('\n'));
}

// A server's or the box's text for a terminal: lines end in LF.
QString terminalText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// "smtp", "graph" or "gmail": the road as SendVia names it.
QString roadKey(MailRoadKind kind)
{
    switch (kind) {
    case MailRoadKind::Smtp: break;
    case MailRoadKind::Graph: return QStringLiteral("graph");
    case MailRoadKind::Gmail: return QStringLiteral("gmail");
    case MailRoadKind::Service: return QStringLiteral("service");
    }
    return QStringLiteral("smtp");
}

// The test mail of one road: the order's headers (From, Reply-To, Sender,
// X-Mailer), to MakerMailbox, with the road in its Subject.
MailMessage testMailFor(const MailAccount &account, MailRoadKind kind)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString body = QStringLiteral("Bu bir deneme postasıdır: orbek --check-account --send-test ile %1 "
                                        "tarihinde gönderildi. Sipariş değildir.")
                             .arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    MailMessage mail = OrderMail(MakerMail(account.makerMailbox, now.date()), ExampleCustomer, QStringLiteral("0"),
                                 body, QString(), OrderFromOf(account));
    mail.subject = TestMailSubject(roadKey(kind));
    return mail;
}

// The test order of the service road: marked "test", so that the service
// mails it with "deneme" in its Subject; entries the service's checks take.
OrderPost testOrder()
{
    OrderPost order;
    order.entries.programs = QStringLiteral("Bu bir deneme siparişidir: orbek --check-account --send-test ile %1 "
                                            "tarihinde gönderildi. Sipariş değildir.")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    order.entries.name = QStringLiteral("orbek deneme");
    const QString noPhone(12, QLatin1Char(' '));
    order.entries.landline = noPhone;
    order.entries.mobile = noPhone;
    order.entries.fax = noPhone;
    order.entries.email = ExampleCustomer;
    // A check has no customer's reference number.
    order.referenceNumber = ReferenceNumberText(0);
    order.idempotencyKey = NewIdempotencyKey();
    order.test = true;
    return order;
}

void printTestMailSent(FILE *out, const MailMessage &mail, const QString &mailbox)
{
    printLine(out, QStringLiteral("Deneme postası gönderildi: \"%1\", alıcı: %2").arg(mail.subject, mailbox));
}

// One road's failure: the box's text on `err`, after the road's heading
// when the account has more than one road.
void printFailure(FILE *err, const QString &heading, const QString &text)
{
    if (!heading.isEmpty())
        printLine(err, heading);
    printLine(err, text);
}

class AccountChecker
{
public:
    AccountChecker(MailAccount &account, bool sendTest, FILE *out, FILE *err)
        : m_account(account), m_sendTest(sendTest), m_out(out), m_err(err), m_from(OrderFromOf(account)),
          m_smtpSettings(SmtpSettingsOf(account)), m_smtpCredentials(OAuthCredentialsOf(account)),
          m_graphSettings(GraphSettingsOf(account)), m_gmailSettings(GmailSettingsOf(account)),
          m_serviceSettings(OrderServiceSettingsOf(account))
    {
        if (account.sendsVia(MailRoadKind::Service))
            m_service = std::make_unique<OrderServiceRoad>(m_serviceSettings);
        if (account.sendsVia(MailRoadKind::Graph))
            m_graph = std::make_unique<GraphRoad>(m_graphSettings);
        if (account.sendsVia(MailRoadKind::Gmail))
            m_gmail = std::make_unique<GmailRoad>(m_gmailSettings);
        // The roads keep the client secret and the key; these copies are
        // for the lines only.
        WipeSecret(m_graphSettings.credentials.clientSecret);
        m_gmailSettings.grant.keyJson.clear();
    }
    ~AccountChecker()
    {
        WipeSecret(m_smtpSettings.password);
        WipeSecret(m_smtpCredentials.clientSecret);
    }
    AccountChecker(const AccountChecker &) = delete;
    AccountChecker &operator=(const AccountChecker &) = delete;

    // True when the road checked out (and took its test mail, if asked).
    bool checkSmtp(const QString &failureHeading);
    bool checkGraph(const QString &failureHeading);
    bool checkGmail(const QString &failureHeading);
    bool checkService(const QString &failureHeading);

private:
    MailAccount &m_account;
    const bool m_sendTest;
    FILE *m_out;
    FILE *m_err;
    const OrderFrom m_from;
    SmtpSettings m_smtpSettings;
    OAuthClientCredentials m_smtpCredentials; // an OAuth account's SMTP token
    GraphSettings m_graphSettings;
    std::unique_ptr<GraphRoad> m_graph;
    GmailSettings m_gmailSettings;
    std::unique_ptr<GmailRoad> m_gmail;
    OrderServiceSettings m_serviceSettings;
    std::unique_ptr<OrderServiceRoad> m_service;

    using Say = std::function<void(const QString &)>;
    // An HTTPS road: its checks (which throw MailRoadError), then the test
    // mail if asked, then `works` as the result.
    bool checkHttpsRoad(MailRoad &road, MailRoadKind kind, const std::function<void(const Say &)> &checks,
                        const QString &nothingSent, const QString &works, const QString &failureHeading);
};

bool AccountChecker::checkSmtp(const QString &failureHeading)
{
    const MailMessage probe = OrderMail(MakerMail(m_account.makerMailbox, QDate::currentDate()), ExampleCustomer,
                                        QStringLiteral("0"), QString(), QString(), m_from);
    const MailMessage testMail = testMailFor(m_account, MailRoadKind::Smtp);
    const auto say = [this](const QString &line) { printLine(m_out, line); };
    try {
        CheckSmtpRoad(m_account, m_smtpSettings, m_smtpCredentials, probe, m_sendTest ? &testMail : nullptr, say);
    } catch (const OAuthTokenError &e) {
        printFailure(m_err, failureHeading, SendFailurePrefix() + QLatin1Char('\n') + terminalText(e.message()));
        return false;
    } catch (const SmtpConnectError &e) {
        // As the program's default error report shows it.
        printFailure(m_err, failureHeading, terminalText(e.message()));
        return false;
    } catch (const SmtpError &e) {
        printFailure(m_err, failureHeading, SendFailurePrefix() + QLatin1Char('\n') + terminalText(e.message()));
        return false;
    }
    if (m_sendTest)
        printTestMailSent(m_out, testMail, m_account.makerMailbox);
    printLine(m_out, QStringLiteral("Sonuç: hesap çalışıyor; sunucu bu hesapla gönderilen bir siparişi kabul eder."));
    return true;
}

bool AccountChecker::checkHttpsRoad(MailRoad &road, MailRoadKind kind, const std::function<void(const Say &)> &checks,
                                    const QString &nothingSent, const QString &works, const QString &failureHeading)
{
    const Say say = [this](const QString &line) { printLine(m_out, line); };
    try {
        checks(say);
        if (m_sendTest) {
            const MailMessage testMail = testMailFor(m_account, kind);
            road.deliver(testMail);
            printTestMailSent(m_out, testMail, m_account.makerMailbox);
        } else {
            say(nothingSent);
        }
    } catch (const MailRoadError &e) {
        printFailure(m_err, failureHeading, SendFailurePrefix() + QLatin1Char('\n') + terminalText(e.message()));
        return false;
    }
    printLine(m_out, works);
    return true;
}

bool AccountChecker::checkGraph(const QString &failureHeading)
{
    return checkHttpsRoad(
        *m_graph, MailRoadKind::Graph, [this](const Say &say) { CheckGraphRoad(*m_graph, m_graphSettings, say); },
        QStringLiteral("sendMail'e bir şey gönderilmedi (deneme postası için: --send-test)"),
        QStringLiteral("Sonuç: Microsoft Graph yolu çalışıyor; bu hesapla gönderilen bir sipariş kabul edilir."),
        failureHeading);
}

bool AccountChecker::checkGmail(const QString &failureHeading)
{
    return checkHttpsRoad(
        *m_gmail, MailRoadKind::Gmail, [this](const Say &say) { CheckGmailRoad(*m_gmail, m_gmailSettings, say); },
        QStringLiteral("Gmail API'ye bir şey gönderilmedi (deneme postası için: --send-test)"),
        QStringLiteral("Sonuç: Gmail API yolu çalışıyor; bu hesapla gönderilen bir sipariş kabul edilir."),
        failureHeading);
}

// No mailbox and no secret: the service takes the order itself. A test
// order is posted as one, marked "test".
bool AccountChecker::checkService(const QString &failureHeading)
{
    const Say say = [this](const QString &line) { printLine(m_out, line); };
    try {
        CheckOrderServiceRoad(m_serviceSettings, say);
        if (m_sendTest) {
            m_service->deliverOrder(testOrder());
            say(QStringLiteral("Deneme siparişi gönderildi: ZEV sipariş hizmeti aldı (HTTP 201); ZEV'e konusunda "
                               "\"deneme\" yazan bir posta olarak iletilir"));
        } else {
            say(QStringLiteral("Sipariş hizmetine sipariş gönderilmedi (deneme siparişi için: --send-test)"));
        }
    } catch (const MailRoadError &e) {
        printFailure(m_err, failureHeading, SendFailurePrefix() + QLatin1Char('\n') + terminalText(e.message()));
        return false;
    }
    printLine(m_out,
              QStringLiteral("Sonuç: sipariş hizmeti yolu çalışıyor; bu hesapla gönderilen bir sipariş kabul edilir."));
    return true;
}

QString roadName(const MailAccount &account, MailRoadKind kind)
{
    if (kind == MailRoadKind::Service)
        return QStringLiteral("%1 (%2)").arg(MailRoadLabel(kind), QUrl(account.orderServiceUrl).host());
    if (kind == MailRoadKind::Graph)
        return QStringLiteral("%1 (%2)").arg(MailRoadLabel(kind), QUrl(account.graphUrl).host());
    if (kind == MailRoadKind::Gmail)
        return QStringLiteral("%1 (%2)").arg(MailRoadLabel(kind), QUrl(account.gmailApiUrl).host());
    return QStringLiteral("%1 (%2)").arg(MailRoadLabel(kind), account.host);
}

} // namespace

int RunAccountCheck(const MailAccountFileFinder &findAccountFile, bool sendTest, FILE *out, FILE *err)
{
    MailAccount account;
    try {
        const QString file = findAccountFile();
        printLine(out, QStringLiteral("Hesap dosyası: ") + NativePath(file));
        account = LoadMailAccountFrom(file);
    } catch (const std::exception &e) {
        printLine(err, ExceptionMessage(e));
        return 1;
    }
    if (OrderFromOf(account) == OrderFrom::CustomerAddress)
        printLine(out, QStringLiteral("FromCustomerAddress=true: gönderen olarak müşterinin adresi yerine ")
                           + ExampleCustomer + QStringLiteral(" denenir"));

    AccountChecker checker(account, sendTest, out, err);
    // Each road's client or token source holds the secret now; an OAuth
    // account's client secret, left here, would stay in freed memory.
    WipeSecret(account.password);

    const qsizetype roads = account.sendVia.size();
    QStringList failed;
    for (qsizetype i = 0; i < roads; ++i) {
        const MailRoadKind kind = account.sendVia.at(i);
        const QString heading =
            QStringLiteral("== Yol %1/%2: %3 ==").arg(i + 1).arg(roads).arg(roadName(account, kind));
        printLine(out, heading);
        // One road alone fails with the box's text alone, as an order would.
        const QString failureHeading = roads > 1 ? heading : QString();
        const bool ok = kind == MailRoadKind::Graph     ? checker.checkGraph(failureHeading)
                        : kind == MailRoadKind::Gmail   ? checker.checkGmail(failureHeading)
                        : kind == MailRoadKind::Service ? checker.checkService(failureHeading)
                                                        : checker.checkSmtp(failureHeading);
        if (!ok)
            failed << MailRoadLabel(kind);
    }
    if (roads > 1)
        printLine(out, failed.isEmpty()
                           ? QStringLiteral("Genel sonuç: bütün yollar çalışıyor.")
                           : QStringLiteral("Genel sonuç: çalışmayan yol: ") + failed.join(QStringLiteral(", ")));
    return failed.isEmpty() ? 0 : 1;
}

} // namespace orbek
