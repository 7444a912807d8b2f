#include "ZMailGonder2ZEV.h"

#include "CreateFormIfNeeded.h"
#include "MessageBoxes.h"

#include <QDate>
#include <QTime>

namespace orbek {

TfrmZMailGonder2ZEV *frmZMailGonder2ZEV = nullptr;

namespace {
int g_formCreateRuns = 0;

const char *const MailAgent = "ZEV Mail Sender";

QString busyText()
{
    return QStringLiteral("Bir e-posta gönderimi zaten sürüyor");
}

struct SendingFlag
{
    explicit SendingFlag(bool &flag) : f(flag) { f = true; }
    ~SendingFlag() { f = false; }
    bool &f;
};
} // namespace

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
        m_account = LoadMailAccount();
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
    if (m_sending)
        throw SmtpBusyError(busyText());
    IdMsgSend.clear();
    IdMsgSend.date = QDateTime(QDate::currentDate(), QTime(0, 0, 0));
    IdMsgSend.priority = MailPriority::High;
    ensureAccount();
    IdMsgSend.sender = MailAddress{QString(), m_account.makerMailbox};
    IdMsgSend.recipients = {MailAddress{QString(), m_account.makerMailbox}};
}

bool TfrmZMailGonder2ZEV::SendPreparedMail()
{
    if (m_sending)
        throw SmtpBusyError(busyText());
    SendingFlag sending(m_sending);

    if (!ensureAccount()) {
        ShowErrorBox(failurePrefix() + QLatin1Char('\r') + m_accountError);
        return false;
    }

    try {
        SMTP.connectToServer();
    } catch (const SmtpSendError &e) {
        // Only the user's cancel ends a connect this way.
        ShowErrorBox(failurePrefix() + QLatin1Char('\r') + e.message());
        SMTP.disconnectFromServer();
        return false;
    }

    bool result = false;
    try {
        IdMsgSend.setExtraHeader(QStringLiteral("X-Mailer"), QLatin1String(MailAgent));
        SMTP.send(IdMsgSend);
        result = true;
    } catch (const std::exception &e) {
        ShowErrorBox(failurePrefix() + QLatin1Char('\r') + ExceptionMessage(e));
    } catch (...) {
        ShowErrorBox(failurePrefix() + QLatin1Char('\r') + QStringLiteral("Beklenmeyen bir hata oluştu"));
    }
    SMTP.disconnectFromServer();
    return result;
}

bool SendOrderMail(const QString &customerEmail, const QString &refText, const QString &orderText)
{
    // A second order while one is going out would overwrite the message
    // under the running exchange.
    if (MailSendInProgress())
        throw SmtpBusyError(busyText());
    CreateFormIfNeeded(frmZMailGonder2ZEV);
    TfrmZMailGonder2ZEV *form = frmZMailGonder2ZEV;
    form->PrepareMakerMail();
    form->IdMsgSend.from.address = customerEmail;
    form->IdMsgSend.setFromText(QStringLiteral("ZEV Otomatik Siparis Sistemi<") + customerEmail + QLatin1Char('>'));
    form->IdMsgSend.body += orderText;
    form->IdMsgSend.subject = QStringLiteral("Referans No=") + refText + QStringLiteral(" icin Yillik Guncelleme Siparisi");
    return form->SendPreparedMail();
}

bool MailSendInProgress()
{
    return frmZMailGonder2ZEV && frmZMailGonder2ZEV->isSending();
}

void CancelMailSend()
{
    if (frmZMailGonder2ZEV)
        frmZMailGonder2ZEV->SMTP.abort();
}

} // namespace orbek
