// The protection's system-status items: each thing that can be wrong with the machine's protection is an
// item that knows whether its problem is present; the list counts the active ones and keeps one of them as
// the current problem the danger panel shows.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ISystemStatusThreat {
public:
    virtual ~ISystemStatusThreat() = default;
    virtual std::wstring GetTitle() = 0;
    virtual std::wstring GetDescription() = 0;
    // Chooses which of the danger panel's two title controls shows the title.
    virtual bool IsAlternateLayout() = 0;
    virtual bool IsActive() = 0;
    virtual void Fix() = 0;
    virtual int GetId() = 0;

    // The item's new active value, on whatever thread the watched signal fired.
    boost::signals2::signal<void(bool)> StateChanged;
};

// Title and description from skin strings (empty when the skin lacks them) and the layout flag.
class CSSThreatBase : public ISystemStatusThreat {
public:
    CSSThreatBase(UINT titleId, UINT descriptionId, bool alternateLayout);
    std::wstring GetTitle() override { return m_title; }
    std::wstring GetDescription() override { return m_description; }
    bool IsAlternateLayout() override { return m_alternateLayout; }

protected:
    std::wstring m_title;
    std::wstring m_description;
    bool m_alternateLayout;
};

// The bases were last updated more than 30 days ago.
class CSSThreatUpdate : public CSSThreatBase {
public:
    static constexpr uint64_t kNoTime = ~0ULL;
    // `now` gives seconds since 1970; `showUpdates` opens the updates page.
    using Clock = std::function<int64_t()>;
    CSSThreatUpdate(Clock now, std::function<void()> showUpdates);

    // All bits set is no time and ignored; otherwise stored and rechecked.
    void SetLastUpdateTime(uint64_t seconds);
    bool IsActive() override;
    void Fix() override;
    int GetId() override { return 6; }

private:
    bool Outdated();

    Clock m_now;
    std::function<void()> m_showUpdates;
    std::atomic<uint64_t> m_lastUpdate{kNoTime};
};

class CSystemStatusThreats {
public:
    // Takes the item; a null one is ignored.
    void Add(ISystemStatusThreat* item);
    void OnItemStateChanged(size_t index, bool active);
    long GetActiveCount();
    // The current item if active, else the next active one after it (wrapping); null when none is active.
    ISystemStatusThreat* GetCurrent();
    // On to the next active item after the current one; the index stays when there is none.
    ISystemStatusThreat* Advance();
    ISystemStatusThreat* First();
    ISystemStatusThreat* Next();
    ISystemStatusThreat* FindById(int id);
    void FixById(int id);

    // The current item after a change (possibly null).
    boost::signals2::signal<void(ISystemStatusThreat*)> CurrentChanged;

private:
    struct Entry {
        std::shared_ptr<ISystemStatusThreat> item;
        bool active;
    };
    ISystemStatusThreat* CurrentLocked();
    ISystemStatusThreat* AdvanceLocked();

    // Items report from several threads at once: one lock keeps the flags, the count and the current index
    // in step. Never held while a signal is emitted or an item is asked.
    std::mutex m_lock;
    std::vector<Entry> m_entries;
    long m_activeCount = 0;
    size_t m_current = 0;
    size_t m_iteration = 0;
};
