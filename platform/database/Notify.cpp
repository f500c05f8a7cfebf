#include "platform/database/Notify.h"

#include <algorithm>

void TNotifyLink::Connect(TNotifyList& list, std::function<void()> callback)
{
    Reset();
    FList = &list;
    FCallback = std::move(callback);
    list.FLinks.push_back(this);
}

void TNotifyLink::Reset()
{
    if (FList != nullptr)
        std::erase(FList->FLinks, this);
    FList = nullptr;
    FCallback = nullptr;
}

TNotifyList::~TNotifyList()
{
    for (TNotifyLink* link : FLinks)
        link->FList = nullptr;
}

void TNotifyList::Run()
{
    const std::vector<TNotifyLink*> links = FLinks;
    for (TNotifyLink* link : links) {
        // Gone from the list since the run began: reset, or destroyed.
        if (std::ranges::find(FLinks, link) == FLinks.end())
            continue;
        // A copy: the callback may reset its own link.
        const std::function<void()> callback = link->FCallback;
        if (callback)
            callback();
    }
}
