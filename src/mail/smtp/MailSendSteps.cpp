#include "MailSendSteps.h"

namespace orbek {

MailSendSteps &MailSendSteps::instance()
{
    static MailSendSteps steps;
    return steps;
}

void MailSendSteps::report(MailSendStep step)
{
    emit instance().reached(step);
}

} // namespace orbek
