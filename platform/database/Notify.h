#pragma once

// Notifications between the database components: a connection tells the transactions and data
// sets bound to it that it is about to detach, a transaction tells its data sets that it is about
// to end. Either side may be destroyed first: a link removes itself from its list when it goes,
// and a list lets go of its links when it goes.

#include <functional>
#include <vector>

class TNotifyList;

// One callback on one list.
class TNotifyLink
{
public:
    TNotifyLink() = default;
    ~TNotifyLink() { Reset(); }
    TNotifyLink(const TNotifyLink&) = delete;
    TNotifyLink& operator=(const TNotifyLink&) = delete;

    // Moves the link onto list (off any it was on).
    void Connect(TNotifyList& list, std::function<void()> callback);
    void Reset();
    // True while on a list that still exists.
    bool Connected() const { return FList != nullptr; }

private:
    friend class TNotifyList;
    TNotifyList* FList = nullptr;
    std::function<void()> FCallback;
};

// Runs its links' callbacks in the order they were connected. A callback may connect or reset
// links while the list runs: a link reset meanwhile is skipped, one connected meanwhile waits for
// the next run.
class TNotifyList
{
public:
    TNotifyList() = default;
    ~TNotifyList();
    TNotifyList(const TNotifyList&) = delete;
    TNotifyList& operator=(const TNotifyList&) = delete;

    void Run();

private:
    friend class TNotifyLink;
    std::vector<TNotifyLink*> FLinks;
};
