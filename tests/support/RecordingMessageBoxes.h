#pragma once

#include "MessageBoxService.h"

#include <QList>

#include <functional>
#include <memory>

namespace orbek::test {

// Stands in for the real boxes in tests: records each box (caption, exact
// text, flags) and answers it with the next scripted result, OK or No when
// nothing is scripted. Installed for its lifetime.
class RecordingMessageBoxes : public MessageBoxService
{
public:
    struct Guard;

    int show(const BoxRequest &request) override
    {
        boxes.append(request);
        if (onShow)
            onShow(request);
        if (!answers.isEmpty())
            return answers.takeFirst();
        return (request.flags & BoxFlags::ButtonMask) == BoxFlags::YesNo ? BoxResult::No : BoxResult::Ok;
    }

    QList<BoxRequest> boxes;
    QList<int> answers;
    std::function<void(const BoxRequest &)> onShow; // runs while the "box" is up
};

// Installs a RecordingMessageBoxes for one scope.
struct ScopedRecordingBoxes
{
    ScopedRecordingBoxes()
        : boxes(std::make_shared<RecordingMessageBoxes>()), previous(MessageBoxService::install(boxes))
    {}
    ~ScopedRecordingBoxes() { MessageBoxService::install(previous); }
    RecordingMessageBoxes *operator->() { return boxes.get(); }

    std::shared_ptr<RecordingMessageBoxes> boxes;
    std::shared_ptr<MessageBoxService> previous;
};

} // namespace orbek::test
