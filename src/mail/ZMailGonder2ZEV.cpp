#include "ZMailGonder2ZEV.h"

#include "CreateFormIfNeeded.h"
#include "ErrorReport.h"
#include "MailDispatch.h"
#include "MailPasswordStore.h"
#include "MailRoads.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "OrderMail.h"
#include "ProgramInputs.h"
#include "SecretWipe.h"
#include "SmtpRoad.h"

#include <QDate>
#include <QScopeGuard>

namespace orbek {

TfrmZMailGonder2ZEV *frmZMailGonder2ZEV = nullptr;

namespace {
int g_formCreateRuns = 0;

// The one record of a send under way. The event loop keeps running while
// a mail goes out, so a second order can arrive; it must not overwrite the
// message under the running exchange.
struct SendState
{
    bool inProgress = false;
    bool cancelRequested = false;
    int number = 0; // counts sends: the account is read at most once in one
};
SendState g_send;

class SendMark
{
public:
    SendMark()
    {
        if (g_send.inProgress)
            throw SmtpBusyError(SmtpClient::busyText());
        g_send.inProgress = true;
        g_send.cancelRequested = false;
        ++g_send.number;
        MailSendSteps::report(MailSendStep::Connecting);
    }
    ~SendMark()
    {
        g_send.inProgress = false;
        MailSendSteps::report(MailSendStep::Finished);
    }
    SendMark(const SendMark &) = delete;
    SendMark &operator=(const SendMark &) = delete;
};

OrderMailSender &installedSender()
{
    static OrderMailSender sender;
    return sender;
}

GraphRoadMaker &installedGraphRoadMaker()
{
    static GraphRoadMaker maker;
    return maker;
}

// A road's reason in the list of every road's: its own line breaks (a
// server's reply ends in CR LF) would part it from its name.
QString reasonInList(const QString &reason)
{
    QString text = reason;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// Where SMTP alone could not be reached, an account that already has the
// token service's keys could send over HTTPS instead.
QString graphRoadHint()
{
    return QStringLiteral("Hesap dosyasının [MailAccount] bölümüne SendVia=smtp, graph yazılırsa sipariş, SMTP "
                          "sunucusuna ulaşılamadığında HTTPS üzerinden (Microsoft Graph) gönderilir.");
}

QString preparedMailProblem(const MailMessage &mail)
{
    bool addressed = !mail.recipients.isEmpty() && !mail.sender.address.isEmpty();
    for (const MailAddress &recipient : mail.recipients)
        addressed = addressed && !recipient.address.isEmpty();
    if (!addressed)
        return QStringLiteral("Gönderilecek posta hazır değil: alıcı ya da gönderen adresi boş");
    return QString();
}
} // namespace

bool MailSendInProgress()
{
    return g_send.inProgress;
}

TfrmZMailGonder2ZEV::TfrmZMailGonder2ZEV(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmZMailGonder2ZEV"));
    FormCreate();
}

TfrmZMailGonder2ZEV::~TfrmZMailGonder2ZEV()
{
    if (frmZMailGonder2ZEV == this)
        frmZMailGonder2ZEV = nullptr;
}

int TfrmZMailGonder2ZEV::formCreateRuns()
{
    return g_formCreateRuns;
}

QString TfrmZMailGonder2ZEV::failurePrefix()
{
    return SendFailurePrefix();
}

void TfrmZMailGonder2ZEV::FormCreate()
{
    ++g_formCreateRuns;
    // A missing account is not fatal here: the window is still made, and
    // the account is looked for again at the next mail.
    ensureAccount();
}

bool TfrmZMailGonder2ZEV::ensureAccount()
{
    if (m_accountLoaded)
        return true;
    // One read per send: a credential store that is slow or locked is
    // asked once for one press, and a read that failed stays failed for
    // the rest of that send.
    if (m_accountReadInSend == g_send.number)
        return false;
    m_accountReadInSend = g_send.number;
    try {
        m_account = ObtainMailAccount();
        SMTP.setSettings(SmtpSettingsOf(m_account));
        Tokens.setCredentials(OAuthCredentialsOf(m_account));
        m_roads = makeRoads();
    } catch (const MailAccountError &e) {
        m_accountError = e.message();
        m_account.password.clear();
        WipeSecret(m_account.serviceAccountKey);
        return false;
    }
    m_accountLoaded = true;
    m_accountError.clear();
    m_orderFrom = OrderFromOf(m_account);
    // The window keeps the password only inside the client, and a client
    // secret and a service account's key only in the token sources.
    m_account.password.clear();
    m_account.serviceAccountKey.clear();
    return true;
}

std::vector<std::unique_ptr<MailRoad>> TfrmZMailGonder2ZEV::makeRoads()
{
    std::vector<std::unique_ptr<MailRoad>> roads;
    const QList<MailRoadKind> &kinds = m_account.sendVia;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == MailRoadKind::Smtp) {
            const bool anotherRoadFollows = i + 1 < kinds.size();
            // The client and the token source stay the window's; the road
            // drives them.
            roads.push_back(std::make_unique<SmtpRoad>(SMTP, Tokens, anotherRoadFollows));
        } else if (kinds[i] == MailRoadKind::Gmail) {
            roads.push_back(MakeGmailRoad(m_account));
        } else if (const GraphRoadMaker &standIn = installedGraphRoadMaker()) {
            roads.push_back(standIn(m_account));
        } else {
            roads.push_back(MakeGraphRoad(m_account));
        }
    }
    return roads;
}

void TfrmZMailGonder2ZEV::PrepareMakerMail()
{
    ensureAccount();
    IdMsgSend = MakerMail(m_account.makerMailbox, QDate::currentDate());
}

bool TfrmZMailGonder2ZEV::SendPreparedMail()
{
    const SendMark sending;
    return transmitPreparedMail();
}

void TfrmZMailGonder2ZEV::showFailure(const QString &why)
{
    ShowErrorBox(failurePrefix() + QLatin1Char('\r') + why);
}

void TfrmZMailGonder2ZEV::abortRunningRoad()
{
    if (m_runningRoad)
        m_runningRoad->abort();
}

void TfrmZMailGonder2ZEV::deliverBy(std::size_t index)
{
    const MailRoadKind kind = m_account.sendVia.at(qsizetype(index));
    // One SMTP road keeps the step line it always had; otherwise it names
    // the road being tried.
    const bool smtpAlone = m_roads.size() == 1 && kind == MailRoadKind::Smtp;
    MailSendSteps::setRoad(smtpAlone ? QString() : MailRoadLabel(kind));
    if (!smtpAlone)
        MailSendSteps::report(MailSendStep::Connecting);
    MailRoad &road = *m_roads[index];
    m_runningRoad = &road;
    auto notRunning = qScopeGuard([this] { m_runningRoad = nullptr; });
    road.deliver(IdMsgSend);
}

bool TfrmZMailGonder2ZEV::transmitPreparedMail()
{
    if (!ensureAccount()) {
        showFailure(g_send.cancelRequested ? SmtpClient::abortedText() : m_accountError);
        return false;
    }
    const QString problem = preparedMailProblem(IdMsgSend);
    if (!problem.isEmpty()) {
        showFailure(problem);
        return false;
    }
    QStringList failures;
    for (std::size_t i = 0; i < m_roads.size(); ++i) {
        try {
            deliverBy(i);
            return true;
        } catch (const MailRoadError &e) {
            failures << m_roads[i]->name() + QStringLiteral(": ") + reasonInList(e.message());
            // A mail that may have left, even in part, is never sent again.
            const bool another = i + 1 < m_roads.size();
            if (another && e.allowsAnotherRoad() && !g_send.cancelRequested)
                continue;
            reportFailure(e, failures);
            return false;
        }
    }
    return false; // SendVia names at least one road
}

void TfrmZMailGonder2ZEV::reportFailure(const MailRoadError &error, const QStringList &failures)
{
    if (m_roads.size() == 1) {
        // One SMTP road: a server that could not be reached, or refused the
        // greeting, is the program's connect failure, as it always was.
        if (dynamic_cast<const SmtpRoadConnectError *>(&error)) {
            const bool unreachable = error.stage() == RoadStage::Unreachable;
            QString message = error.message();
            // The reason reads as the default report would show it alone.
            if (unreachable && m_account.usesOAuth())
                message = DefaultErrorReportText(message) + QLatin1Char('\n') + graphRoadHint();
            throw SmtpConnectError(message, !unreachable);
        }
        showFailure(error.message());
        return;
    }
    // Stopped by the customer, or by a road that got the mail, or part of
    // it, out: that road's own word.
    if (!error.allowsAnotherRoad() || g_send.cancelRequested) {
        showFailure(error.message());
        return;
    }
    showFailure(failures.join(QStringLiteral("\r\n")));
}

bool SendOrderMail(const QString &customerEmail, const QString &refText, const QString &orderText,
                   const QString &customerName)
{
    // From here the send counts as under way: making the window reads the
    // account, which may wait for the credential store with the event loop
    // running, and a cancel must reach that wait too.
    const SendMark sending;
    if (const OrderMailSender &standIn = installedSender())
        return standIn(customerEmail, refText, orderText, customerName);

    CreateFormIfNeeded(frmZMailGonder2ZEV);
    TfrmZMailGonder2ZEV *form = frmZMailGonder2ZEV;
    form->PrepareMakerMail();
    form->IdMsgSend = OrderMail(form->IdMsgSend, customerEmail, refText, orderText, customerName, form->m_orderFrom);
    return form->transmitPreparedMail(); // SendPreparedMail within this send
}

void CancelMailSend()
{
    if (!g_send.inProgress)
        return;
    g_send.cancelRequested = true;
    CancelKeychainWait();
    if (frmZMailGonder2ZEV)
        frmZMailGonder2ZEV->abortRunningRoad();
}

GraphRoadMaker InstallGraphRoadMaker(GraphRoadMaker maker)
{
    GraphRoadMaker previous = std::move(installedGraphRoadMaker());
    installedGraphRoadMaker() = std::move(maker);
    return previous;
}

OrderMailSender InstallOrderMailSender(OrderMailSender sender)
{
    OrderMailSender previous = std::move(installedSender());
    installedSender() = std::move(sender);
    return previous;
}

} // namespace orbek
