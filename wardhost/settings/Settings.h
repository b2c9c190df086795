// CSettings: the option registry of the core service, kept in settings.db.
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wardhost/settings/SettingsErrors.h"
#include "wardhost/settings/SettingsStorage.h"

namespace Settings {

// Accepts minimum <= v <= maximum, both bounds included.
class MinMaxValidator {
public:
    MinMaxValidator(int32_t minimum, int32_t maximum) : m_minimum(minimum), m_maximum(maximum) {}
    bool operator()(int32_t value) const { return m_minimum <= value && value <= m_maximum; }

private:
    int32_t m_minimum;
    int32_t m_maximum;
};

// One option: its value, default, optional validator and its own change signal.
template <class T>
struct OptionRecord {
    using Signal = boost::signals2::signal<void(const T&)>;
    T value;
    T defaultValue;
    std::function<bool(const T&)> validator;  // empty: every value is accepted
    Signal* changed;                          // owned by CSettings
};
using BoolOption = OptionRecord<bool>;
using IntOption = OptionRecord<int32_t>;
using StringOption = OptionRecord<std::wstring>;

}  // namespace Settings

class CSettings {
public:
    using OptionChangedSignal = boost::signals2::signal<void(int, const std::wstring&)>;
    using BoolSignal = Settings::BoolOption::Signal;
    using IntSignal = Settings::IntOption::Signal;
    using StringSignal = Settings::StringOption::Signal;

    // Raised with the id and the value's text when an option is set or reset.
    OptionChangedSignal OptionChanged;

    // Opens settings.db at the Windows-form path (SettingsError "Storage init failed") and loads the
    // stored values; no signal is raised.
    explicit CSettings(const std::wstring& path);
    ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Typed access; an id of another kind throws InvalidIdentifier.
    bool GetBoolOption(int id) const;
    int32_t GetIntOption(int id) const;
    std::wstring GetStringOption(int id) const;
    void SetBoolOption(int id, bool value);

    // Integer ids, then string ids, then boolean ids, each ascending.
    void GetOptionIds(std::vector<int>& ids) const;

    // An option's own change signal. Its slots, like those of OptionChanged, run on the caller's thread
    // inside the settings lock: they must not call back into CSettings.
    BoolSignal& GetBoolSignal(int id);
    IntSignal& GetIntSignal(int id);
    StringSignal& GetStringSignal(int id);

    // Text operations of the ServiceRpc handlers; an id that no option has throws InvalidIdentifier.
    std::wstring GetOptionText(int id) const;
    void SetOptionText(int id, const std::wstring& text);
    bool ValidateOptionText(int id, const std::wstring& text) const;
    void ResetOption(int id);

private:
    template <class T>
    void Register(std::map<int, Settings::OptionRecord<T>>& options, int id, T defaultValue,
                  std::function<bool(const T&)> validator = {});
    template <class T>
    void LoadStored(std::map<int, Settings::OptionRecord<T>>& options);
    template <class T>
    void Commit(int id, Settings::OptionRecord<T>& option, const T& value,
                const std::optional<std::wstring>& storedText, const std::wstring& announcedText);
    template <class Visit>
    decltype(auto) WithOption(int id, Visit&& visit) const;
    template <class Visit>
    decltype(auto) WithOption(int id, Visit&& visit);

    // Guards every value; held while the storage is written and both signals are raised. Not recursive.
    mutable std::mutex m_lock;
    std::shared_ptr<Settings::ISettingsStorage> m_storage;
    std::map<int, Settings::IntOption> m_intOptions;
    std::map<int, Settings::StringOption> m_stringOptions;
    std::map<int, Settings::BoolOption> m_boolOptions;
    // The options' own signals; the records point into these and the set of ids never changes.
    std::map<int, std::unique_ptr<BoolSignal>> m_boolSignals;
    std::map<int, std::unique_ptr<IntSignal>> m_intSignals;
    std::map<int, std::unique_ptr<StringSignal>> m_stringSignals;
};
