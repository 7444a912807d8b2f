// libFuzzer target for the order's JSON reader (ReadOrder). Beyond not
// crashing, every answer must hold what the exchange promises: a fault is
// 400 or 422 with a code, and an order taken has the shapes the order
// window gives (twelve-character phones, an address the validator takes,
// no control characters but the list's line breaks).

#include "EmailValidation.h"
#include "OrderReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;
using namespace orbek::service;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "order-json fuzzer: %s\n", what);
    std::abort();
}

bool hasControl(const QString &text, bool lineBreaks)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && !(lineBreaks && (c == u'\n' || c == u'\r')))
            return true;
    }
    return false;
}

void checkTaken(const PostedOrder &order)
{
    const OrderEntries &e = order.entries;
    for (const QString *phone : {&e.landline, &e.mobile, &e.fax}) {
        if (phone->size() != PhoneLength || phone->at(4) != u' ')
            finding("a phone field of another shape was taken");
    }
    int code = 0;
    int position = 0;
    if (!ValidateEmailAddress(QStringView(e.email), code, position))
        finding("an address the validator refuses was taken");
    if (hasControl(e.name, false) || hasControl(e.programs, true) || hasControl(e.email, false))
        finding("a control character was taken");
    if (e.name.size() > MaxNameLength)
        finding("a name over the window's length was taken");
}

void checkFault(const OrderFault &fault)
{
    if (fault.status != 400 && fault.status != 422)
        finding("a fault with a status other than 400 or 422");
    if (fault.error.isEmpty() || fault.message.isEmpty())
        finding("a fault without its code or text");
    if (fault.error == QLatin1String("invalid-email") && (fault.emailCode < 1 || fault.emailCode > 10))
        finding("an address fault without the validator's code");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    PostedOrder order;
    const OrderFault fault = ReadOrder(body, order);
    if (fault.status == 0)
        checkTaken(order);
    else
        checkFault(fault);
    return 0;
}
