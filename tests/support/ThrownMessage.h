#pragma once

#include <QString>

#include <functional>

namespace orbek::test {

// The message of the Error that the call throws; empty when it throws
// nothing. Any other exception passes through and fails the test.
template <typename Error>
QString ThrownMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace orbek::test
