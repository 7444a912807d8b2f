#include "ZMailGonder2ZEV.h"

#include "AccountSecretStore.h"
#include "CreateFormIfNeeded.h"
#include "ErrorReport.h"
#include "MailDispatch.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "OrderMail.h"
#include "OrderPost.h"
#include "ProgramInputs.h"
#include "SecretWipe.h"
#include "SmtpRoad.h"

#include <QDate>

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
            throw SmtpBusyError(SendBusyText());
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
        // The client and the token source stay the window's; the SMTP road
        // drives them.
        m_roads = RoadsInOrder(m_account, SMTP, Tokens);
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
    m_roads.abort();
}

bool TfrmZMailGonder2ZEV::transmitPreparedMail(const OrderPost *order)
{
    if (!ensureAccount()) {
        showFailure(g_send.cancelRequested ? SendAbortedText() : m_accountError);
        return false;
    }
    // The order service alone takes no mail, and its account names no
    // mailbox to address one to.
    const QString problem = m_account.carriesMail() ? preparedMailProblem(IdMsgSend) : QString();
    if (!problem.isEmpty()) {
        showFailure(problem);
        return false;
    }
    // One SMTP road keeps the step line it always had; otherwise it names
    // the road being tried.
    const auto nameOnStepLine = [this](std::size_t index) {
        const MailRoadKind kind = m_roads.kind(index);
        const bool smtpAlone = m_roads.size() == 1 && kind == MailRoadKind::Smtp;
        MailSendSteps::setRoad(smtpAlone ? QString() : MailRoadLabel(kind));
        if (!smtpAlone)
            MailSendSteps::report(MailSendStep::Connecting);
    };
    try {
        m_roads.deliver(IdMsgSend, order, nameOnStepLine, [] { return g_send.cancelRequested; });
        return true;
    } catch (const MailRoadError &e) {
        reportFailure(e);
        return false;
    }
}

void TfrmZMailGonder2ZEV::reportFailure(const MailRoadError &error)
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
    }
    showFailure(m_roads.failureText());
}

bool SendOrderMail(const QString &customerEmail, const QString &refText, const QString &orderText,
                   const QString &customerName, const OrderPost *order)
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
    return form->transmitPreparedMail(order); // SendPreparedMail within this send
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

OrderMailSender InstallOrderMailSender(OrderMailSender sender)
{
    OrderMailSender previous = std::move(installedSender());
    installedSender() = std::move(sender);
    return previous;
}

} // namespace orbek
