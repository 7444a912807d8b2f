// libFuzzer target for what Graph (or whatever stands in its place, a
// proxy's page) answers to a refused request: the error body and the
// Retry-After value. Both go into a box, so their texts must come out
// short and free of control characters whatever the input; a Retry-After
// of plain digits must read as that number.

#include "GraphReply.h"
#include "SecretForms.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "graph reply fuzzer: %s\n", what);
    std::abort();
}

void checkBoxText(const QString &text)
{
    if (text.size() > 500)
        finding("a text longer than 500 characters");
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            finding("a control character in a text for the box");
    }
    if (text != text.trimmed())
        finding("blanks around a text for the box");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const GraphError error = ParseGraphError(input, SecretForms());
    checkBoxText(error.code);
    checkBoxText(error.message);

    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0, 0), Qt::UTC);
    const qint64 seconds = ParseRetryAfter(input, now);
    if (seconds < -1)
        finding("a Retry-After below -1");
    const QByteArray trimmed = input.trimmed();
    bool digits = !trimmed.isEmpty() && trimmed.size() <= 9;
    for (char c : trimmed)
        digits = digits && c >= '0' && c <= '9';
    if (digits && seconds != trimmed.toLongLong())
        finding("a Retry-After of digits read as another number");
    return 0;
}
