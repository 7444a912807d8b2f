#include "ZMailGonder2ZEV.h"

#include "CreateFormIfNeeded.h"
#include "MailDispatch.h"
#include "MailPasswordStore.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "OrderMail.h"
#include "ProgramInputs.h"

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
    } catch (const MailAccountError &e) {
        m_accountError = e.message();
        return false;
    }
    m_accountLoaded = true;
    m_accountError.clear();
    SMTP.setSettings(SmtpSettingsOf(m_account));
    Tokens.setCredentials(OAuthCredentialsOf(m_account));
    m_orderFrom = OrderFromOf(m_account);
    // The window keeps the password only inside the client, and a client
    // secret only in the token source.
    m_account.password.clear();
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

bool TfrmZMailGonder2ZEV::supplyToken()
{
    SmtpSettings settings = SMTP.settings();
    try {
        if (Tokens.needsRequest())
            MailSendSteps::report(MailSendStep::FetchingToken);
        settings.password = Tokens.token();
    } catch (const OAuthTokenError &e) {
        showFailure(e.message());
        return false;
    }
    SMTP.setSettings(settings);
    MailSendSteps::report(MailSendStep::Connecting);
    return true;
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
    // The token first: a service that refuses the client costs the mail
    // server no connection, and it sees no login.
    if (Tokens.configured() && !supplyToken())
        return false;
    // Whatever the outcome, the client's copy of the token goes; the
    // source keeps the one copy for the next send.
    auto dropToken = qScopeGuard([this] {
        SmtpSettings settings = SMTP.settings();
        if (settings.secret == SaslSecret::BearerToken) {
            settings.password.clear();
            SMTP.setSettings(settings);
        }
    });
    try {
        SMTP.connectToServer();
    } catch (const SmtpSendError &e) {
        // Only the user's cancel ends a connect this way.
        showFailure(e.message());
        SMTP.disconnectFromServer();
        return false;
    }

    bool result = false;
    try {
        MailSendSteps::report(MailSendStep::Sending);
        SMTP.send(IdMsgSend);
        result = true;
    } catch (const std::exception &e) {
        // A token the server refused is not offered again; nor, simply,
        // after any other failure: the next order asks for a fresh one.
        Tokens.forget();
        showFailure(ExceptionMessage(e));
    } catch (...) {
        showFailure(QStringLiteral("Beklenmeyen bir hata oluştu"));
    }
    SMTP.disconnectFromServer();
    return result;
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
    if (frmZMailGonder2ZEV) {
        frmZMailGonder2ZEV->Tokens.request().abort();
        frmZMailGonder2ZEV->SMTP.abort();
    }
}

OrderMailSender InstallOrderMailSender(OrderMailSender sender)
{
    OrderMailSender previous = std::move(installedSender());
    installedSender() = std::move(sender);
    return previous;
}

} // namespace orbek
