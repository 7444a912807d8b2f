#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace orbek {

// Flag values and results of the Windows message-box call, kept because the
// boxes of this program are defined by them (icon, buttons, default button).
namespace BoxFlags {
constexpr unsigned Ok = 0x00;
constexpr unsigned YesNo = 0x04;
constexpr unsigned IconError = 0x10;
constexpr unsigned IconQuestion = 0x20;
constexpr unsigned IconWarning = 0x30;
constexpr unsigned IconInformation = 0x40;
constexpr unsigned DefaultButton2 = 0x100;
constexpr unsigned IconMask = 0xF0;
constexpr unsigned ButtonMask = 0x0F;
} // namespace BoxFlags

namespace BoxResult {
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int Yes = 6;
constexpr int No = 7;
} // namespace BoxResult

struct BoxRequest
{
    QString caption;
    QString text; // as composed: CR (\r) separates lines
    unsigned flags = 0;
};

// One place every box of the program goes through. The default shows a real
// QMessageBox, modal to the whole program; tests install their own to see
// each box and to answer it.
class MessageBoxService
{
public:
    virtual ~MessageBoxService() = default;
    virtual int show(const BoxRequest &request) = 0;

    // The installed service (a QMessageBox-based one unless replaced).
    static MessageBoxService &current();
    // Installs a service; returns the previous one. nullptr restores the default.
    static std::shared_ptr<MessageBoxService> install(std::shared_ptr<MessageBoxService> service);
};

// The real one: QMessageBox, application-modal, plain text; each CR becomes a
// line break only for display. The box opens centred on the active
// window's monitor, and that window and its focus widget are back after the
// box closes.
class QtMessageBoxService : public MessageBoxService
{
public:
    int show(const BoxRequest &request) override;

    // The text as QMessageBox should draw it: every CR a line break.
    static QString displayText(const QString &composed);
};

} // namespace orbek
