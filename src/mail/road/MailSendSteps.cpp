#include "MailSendSteps.h"

namespace orbek {

MailSendSteps &MailSendSteps::instance()
{
    static MailSendSteps steps;
    return steps;
}

void MailSendSteps::setRoad(const QString &road)
{
    instance().m_road = road;
}

void MailSendSteps::report(MailSendStep step)
{
    MailSendSteps &steps = instance();
    const QString road = steps.m_road;
    if (step == MailSendStep::Finished)
        steps.m_road.clear();
    emit steps.reached(step, road);
}

} // namespace orbek
