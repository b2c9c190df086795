#include "wardhost/settings/Settings.h"

#include <exception>
#include <limits>

#include "RpcInterfaces_types.h"
#include "qcl/Log.h"

using namespace Settings;

namespace {

log4cplus::Logger MainLogger() {
    return QCL::Log::Get("main");
}

// The whole text: an optional sign and decimal digits that fit 32 bits; no blanks are skipped.
bool FromText(const std::wstring& text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    if (i == text.size())
        return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        magnitude = magnitude * 10 + (text[i] - L'0');
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1)
            return false;
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

// A decimal number equal to 0 or 1.
bool FromText(const std::wstring& text, bool& value) {
    int32_t number = 0;
    if (!FromText(text, number) || (number != 0 && number != 1))
        return false;
    value = number == 1;
    return true;
}

bool FromText(const std::wstring& text, std::wstring& value) {
    value = text;
    return true;
}

std::wstring ToText(int32_t value) {
    return std::to_wstring(value);
}
std::wstring ToText(bool value) {
    return value ? L"1" : L"0";
}
std::wstring ToText(const std::wstring& value) {
    return value;
}

// What a log line may show of a value: the proxy password never reaches a log.
std::wstring LoggedText(int id, const std::wstring& text) {
    return id == QarvinAV::OptionProxyPassword ? std::wstring(L"(hidden)") : text;
}

}  // namespace

CSettings::CSettings(const std::wstring& path) : m_storage(std::make_shared<CSqliteStorage>(path)) {
    // Every option of the core service with its default and validator, in registration order.
    Register<bool>(m_boolOptions, QarvinAV::OptionFileMonitorEnabled, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionMailMonitorEnabled, true);
    Register<int32_t>(m_intOptions, QarvinAV::OptionFileMonitorAction, 128);
    Register<int32_t>(m_intOptions, QarvinAV::OptionMailFilterMode, 3);
    Register<bool>(m_boolOptions, QarvinAV::OptionMailMonitorFlag, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionUiSetting7, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionEngineOptionsFull, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionScanMaskFull, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionUseProxy, false);
    Register<std::wstring>(m_stringOptions, QarvinAV::OptionProxyHost, L"");
    Register<int32_t>(m_intOptions, QarvinAV::OptionProxyPort, 0, MinMaxValidator(0, 65535));
    Register<std::wstring>(m_stringOptions, QarvinAV::OptionProxyUser, L"");
    Register<std::wstring>(m_stringOptions, QarvinAV::OptionProxyPassword, L"");
    Register<int32_t>(m_intOptions, QarvinAV::OptionProxyFlag, 0, MinMaxValidator(0, 1));
    Register<std::wstring>(m_stringOptions, QarvinAV::OptionString17, L"");
    Register<bool>(m_boolOptions, QarvinAV::OptionFirewallEnabled, true);
    Register<int32_t>(m_intOptions, QarvinAV::OptionFirewallMode, 0);
    Register<bool>(m_boolOptions, QarvinAV::OptionWebFilterEnabled, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionUiSetting501, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionUiSetting502, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionShowMailNotification, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionUiSetting504, true);
    Register<int32_t>(m_intOptions, QarvinAV::OptionRemovableDevicePolicy, 1);
    Register<bool>(m_boolOptions, QarvinAV::OptionUiSetting506, true);
    Register<bool>(m_boolOptions, QarvinAV::OptionUiSetting507, true);
    Register<std::wstring>(m_stringOptions, QarvinAV::OptionBannersNotShown, L"");
    Register<bool>(m_boolOptions, QarvinAV::OptionEngineLoaderFlag, false);

    LoadStored(m_intOptions);
    LoadStored(m_stringOptions);
    LoadStored(m_boolOptions);
}

CSettings::~CSettings() = default;

template <class T>
void CSettings::Register(std::map<int, OptionRecord<T>>& options, int id, T defaultValue,
                         std::function<bool(const T&)> validator) {
    auto signal = std::make_unique<typename OptionRecord<T>::Signal>();
    options.emplace(id, OptionRecord<T>{defaultValue, defaultValue, std::move(validator), signal.get()});
    if constexpr (std::is_same_v<T, bool>)
        m_boolSignals.emplace(id, std::move(signal));
    if constexpr (std::is_same_v<T, int32_t>)
        m_intSignals.emplace(id, std::move(signal));
    if constexpr (std::is_same_v<T, std::wstring>)
        m_stringSignals.emplace(id, std::move(signal));
}

template <class T>
void CSettings::LoadStored(std::map<int, OptionRecord<T>>& options) {
    for (auto& [id, option] : options) {
        std::wstring text;
        if (!m_storage->Load(text, id))
            continue;
        T value{};
        if (FromText(text, value) && (!option.validator || option.validator(value))) {
            option.value = value;
            continue;
        }
        // A stored value that no longer passes is dropped and the default stays; should the delete
        // fail, the same check drops it at the next start.
        m_storage->Remove(id);
    }
}

// Assigns, stores (or removes the row, when storedText is empty) and announces a new value, under the
// lock. A failed write, or a slot that throws, puts the old value back in memory and in settings.db
// before the error goes on, so the registry never keeps a value that its listeners refused.
template <class T>
void CSettings::Commit(int id, OptionRecord<T>& option, const T& value,
                       const std::optional<std::wstring>& storedText, const std::wstring& announcedText) {
    const T old = option.value;
    std::wstring oldRow;
    const bool hadRow = m_storage->Load(oldRow, id);

    option.value = value;
    const bool written = storedText ? m_storage->Save(id, *storedText) : m_storage->Remove(id);
    if (!written) {
        option.value = old;
        QCL_LOG_ERROR(MainLogger(), "Option #" << id << " could not be written to settings.db");
        throw SettingsError("Storage write failed");
    }
    QCL_LOG_DEBUG(MainLogger(), "Option #" << id << " set to " << LoggedText(id, announcedText));

    try {
        OptionChanged(id, announcedText);
        (*option.changed)(value);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        option.value = old;
        if (!(hadRow ? m_storage->Save(id, oldRow) : m_storage->Remove(id)))
            QCL_LOG_ERROR(MainLogger(), "Option #" << id << " could not be restored in settings.db");
        QCL_LOG_WARN(MainLogger(), "Option #" << id << " change refused by a listener, old value restored");
        // Listeners that took the new value before the refusal get the old one again; the first
        // error is what the caller sees.
        try {
            OptionChanged(id, ToText(old));
            (*option.changed)(old);
        } catch (...) {
            QCL_LOG_ERROR(MainLogger(), "Option #" << id << " listener failed on the restored value");
        }
        std::rethrow_exception(error);
    }
}

template <class Visit>
decltype(auto) CSettings::WithOption(int id, Visit&& visit) {
    if (auto it = m_intOptions.find(id); it != m_intOptions.end())
        return visit(it->second);
    if (auto it = m_stringOptions.find(id); it != m_stringOptions.end())
        return visit(it->second);
    if (auto it = m_boolOptions.find(id); it != m_boolOptions.end())
        return visit(it->second);
    throw InvalidIdentifier(id);
}

template <class Visit>
decltype(auto) CSettings::WithOption(int id, Visit&& visit) const {
    return const_cast<CSettings*>(this)->WithOption(id, [&](const auto& option) { return visit(option); });
}

namespace {

template <class Map>
auto& Find(Map& options, int id) {
    auto it = options.find(id);
    if (it == options.end())
        throw InvalidIdentifier(id);
    return it->second;
}

}  // namespace

bool CSettings::GetBoolOption(int id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return Find(m_boolOptions, id).value;
}

int32_t CSettings::GetIntOption(int id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return Find(m_intOptions, id).value;
}

std::wstring CSettings::GetStringOption(int id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return Find(m_stringOptions, id).value;
}

void CSettings::SetBoolOption(int id, bool value) {
    std::lock_guard<std::mutex> lock(m_lock);
    BoolOption& option = Find(m_boolOptions, id);
    if (value == option.value)
        return;
    if (option.validator && !option.validator(value))
        throw ValidationError(id);
    Commit(id, option, value, ToText(value), ToText(value));
}

void CSettings::GetOptionIds(std::vector<int>& ids) const {
    // No lock: the set of ids is fixed once the constructor has returned.
    ids.clear();
    for (const auto& entry : m_intOptions)
        ids.push_back(entry.first);
    for (const auto& entry : m_stringOptions)
        ids.push_back(entry.first);
    for (const auto& entry : m_boolOptions)
        ids.push_back(entry.first);
}

CSettings::BoolSignal& CSettings::GetBoolSignal(int id) {
    return *Find(m_boolOptions, id).changed;
}
CSettings::IntSignal& CSettings::GetIntSignal(int id) {
    return *Find(m_intOptions, id).changed;
}
CSettings::StringSignal& CSettings::GetStringSignal(int id) {
    return *Find(m_stringOptions, id).changed;
}

std::wstring CSettings::GetOptionText(int id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return WithOption(id, [](const auto& option) { return ToText(option.value); });
}

void CSettings::SetOptionText(int id, const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    WithOption(id, [&](auto& option) {
        decltype(option.value) value{};
        if (!FromText(text, value))
            throw ValidationError(id);
        if (value == option.value)
            return;
        if (option.validator && !option.validator(value))
            throw ValidationError(id);
        // The caller's text is what is stored and announced (0128 stays 0128).
        Commit(id, option, value, text, text);
    });
}

bool CSettings::ValidateOptionText(int id, const std::wstring& text) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return WithOption(id, [&](const auto& option) {
        // Without a validator any text passes here, although SetOptionText may still refuse it.
        if (!option.validator)
            return true;
        std::remove_cv_t<std::remove_reference_t<decltype(option.value)>> value{};
        return FromText(text, value) && option.validator(value);
    });
}

void CSettings::ResetOption(int id) {
    std::lock_guard<std::mutex> lock(m_lock);
    WithOption(id, [&](auto& option) {
        if (option.value == option.defaultValue)
            return;
        const auto defaultValue = option.defaultValue;
        // Listeners of OptionChanged hear of the reset too, with the default's text.
        Commit(id, option, defaultValue, std::nullopt, ToText(defaultValue));
    });
}
