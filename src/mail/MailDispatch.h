#pragma once

#include "GmailRoad.h"
#include "GraphRoad.h"
#include "MailAccount.h"
#include "OAuthToken.h"
#include "OrderServiceRoad.h"
#include "SmtpClient.h"

namespace orbek {

// What the mail window and the account check share, so that a check runs
// the exchange exactly as an order would: how the SMTP client logs in, as
// the account says it, and the words in front of every send failure.
SmtpSettings SmtpSettingsOf(const MailAccount &account);
// The token request of an account that logs in with OAuth (usesOAuth());
// the account's secret is the client secret.
OAuthClientCredentials OAuthCredentialsOf(const MailAccount &account);

// The Graph road's service, mailbox and token request: the account's OAuth
// client with GraphScope as its scope (OAuthScope is the SMTP road's), and
// the account's proxy.
GraphSettings GraphSettingsOf(const MailAccount &account);

// The Gmail road's service and grant: the service account's key (the
// account's secret), acting for MakerMailbox, with the account's CaFile
// and proxy.
GmailSettings GmailSettingsOf(const MailAccount &account);

// The service road's service: OrderServiceUrl, with the account's CaFile
// and proxy. No secret: the account has none for it.
OrderServiceSettings OrderServiceSettingsOf(const MailAccount &account);

// "E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :"
QString SendFailurePrefix();

} // namespace orbek
