#pragma once

#include <QString>
#include <stdexcept>

namespace orbek {

// The program's own failure: carries a user-facing (Turkish) message as a
// QString. It is thrown out of operations and caught at the boundary of an
// event handler (see RunHandler), never inside Qt's event dispatch.
class AppException : public std::runtime_error
{
public:
    explicit AppException(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Text of any exception, for the error report.
QString ExceptionMessage(const std::exception &e);

} // namespace orbek
