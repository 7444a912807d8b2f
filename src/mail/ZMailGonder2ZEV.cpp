#include "ZMailGonder2ZEV.h"

#include "CreateFormIfNeeded.h"
#include "MessageBoxes.h"
#include "OrderMail.h"
#include "ProgramInputs.h"

#include <QDate>

namespace orbek {

TfrmZMailGonder2ZEV *frmZMailGonder2ZEV = nullptr;

namespace {
int g_formCreateRuns = 0;

// The one record of a send under way. The event loop keeps running while
// a mail goes out, so a second order can arrive; it must not overwrite the
// message under the running exchange.
bool g_sendInProgress = false;

class SendMark
{
public:
    SendMark()
    {
        if (g_sendInProgress)
            throw SmtpBusyError(SmtpClient::busyText());
        g_sendInProgress = true;
    }
    ~SendMark() { g_sendInProgress = false; }
    SendMark(const SendMark &) = delete;
    SendMark &operator=(const SendMark &) = delete;
};

OrderMailSender &installedSender()
{
    static OrderMailSender sender;
    return sender;
}
} // namespace

bool MailSendInProgress()
{
    return g_sendInProgress;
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
    return QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :");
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
    try {
        m_account = ObtainMailAccount();
    } catch (const MailAccountError &e) {
        m_accountError = e.message();
        return false;
    }
    m_accountLoaded = true;
    m_accountError.clear();

    SmtpSettings settings;
    settings.host = m_account.host;
    settings.port = m_account.port;
    settings.username = m_account.makerMailbox;
    settings.password = m_account.password;
    settings.requireTls = m_account.requireTls;
    settings.caFile = m_account.caFile;
    // Empty: the greeting names the computer's own host name.
    settings.heloName.clear();
    SMTP.setSettings(settings);
    // The window keeps the password only inside the client.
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
    const auto showFailure = [](const QString &why) { ShowErrorBox(failurePrefix() + QLatin1Char('\r') + why); };
    if (!ensureAccount()) {
        showFailure(m_accountError);
        return false;
    }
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
        SMTP.send(IdMsgSend);
        result = true;
    } catch (const std::exception &e) {
        showFailure(ExceptionMessage(e));
    } catch (...) {
        showFailure(QStringLiteral("Beklenmeyen bir hata oluştu"));
    }
    SMTP.disconnectFromServer();
    return result;
}

bool SendOrderMail(const QString &customerEmail, const QString &refText, const QString &orderText)
{
    if (const OrderMailSender &standIn = installedSender()) {
        const SendMark sending;
        return standIn(customerEmail, refText, orderText);
    }

    TfrmZMailGonder2ZEV *form = nullptr;
    {
        // Making the window reads the account, which may wait for the
        // credential store with the event loop running: the send counts as
        // under way from here. No event is served between this mark and
        // the one SendPreparedMail takes.
        const SendMark preparing;
        CreateFormIfNeeded(frmZMailGonder2ZEV);
        form = frmZMailGonder2ZEV;
        form->PrepareMakerMail();
        form->IdMsgSend = OrderMail(form->IdMsgSend, customerEmail, refText, orderText);
    }
    return form->SendPreparedMail();
}

void CancelMailSend()
{
    if (frmZMailGonder2ZEV)
        frmZMailGonder2ZEV->SMTP.abort();
}

OrderMailSender InstallOrderMailSender(OrderMailSender sender)
{
    OrderMailSender previous = std::move(installedSender());
    installedSender() = std::move(sender);
    return previous;
}

} // namespace orbek
