/*
 * Keeps a local copy of the core service's options as text and offers typed access to single
 * options. The reader handed to the base class fetches one option's text by its id, and Refresh
 * brings the copy up to date and tells the listeners. The typed getters go past the copy to
 * GetServiceOption, parse the text strictly and fall back on the caller's default; the setters
 * turn the value into text for SetServiceOption.
 */
#include "gui/SettingsCache.h"

#include <charconv>

namespace OptionText {

namespace {

// The whole text, from its first character, as a number of type T.
template <class T>
bool Parse(const std::string& text, T& value) {
    if (text.empty())
        return false;
    T parsed{};
    const char* end = text.data() + text.size();
    // "12 MB" parses as 12 but stops before the end and is refused; 4294967296 is out of range for
    // 32 bits. Parsing into a local leaves the caller's value alone in both cases.
    auto [stop, error] = std::from_chars(text.data(), end, parsed, 10);
    if (error != std::errc() || stop != end)
        return false;
    value = parsed;
    return true;
}

}  // namespace

bool ToBool(const std::string& text, bool& value) {
    if (text != "0" && text != "1")
        return false;
    value = text == "1";
    return true;
}

bool ToUnsigned(const std::string& text, uint32_t& value) {
    // from_chars takes no sign for an unsigned type, so "-1" cannot wrap round.
    return Parse(text, value);
}

bool ToSigned(const std::string& text, int& value) {
    return Parse(text, value);
}

}  // namespace OptionText

CSettingsCache::CSettingsCache(CRpcProxy& proxy)
    : CRemoteCollection(proxy, CollectionId::Options, [](CRpcProxy& rpc, int64_t key, std::string& text) {
          // A failed read leaves the option's text empty; the item is kept.
          std::string value;
          rpc.GetOption(value, static_cast<QarvinAV::OptionID>(static_cast<int32_t>(key)));
          text = value;
          return true;
      }) {}

bool CSettingsCache::Refresh() {
    bool changed = Update();
    // Signalled after the update, so the listeners, which run inside this call, find the new
    // texts.
    if (changed)
        ChangedSignal();
    return changed;
}

std::string CSettingsCache::GetServiceOption(int id) {
    std::string value;
    if (m_proxy.IsConnected())
        m_proxy.GetOption(value, static_cast<QarvinAV::OptionID>(id));
    return value;
}

bool CSettingsCache::SetServiceOption(int id, const std::string& value) {
    return m_proxy.IsConnected() && m_proxy.SetOption(static_cast<QarvinAV::OptionID>(id), value);
}

bool CSettingsCache::ResetServiceOption(int id) {
    return m_proxy.IsConnected() && m_proxy.ResetOption(static_cast<QarvinAV::OptionID>(id));
}

bool CSettingsCache::GetServiceOptionBool(int id, const bool& defaultValue) {
    bool value = defaultValue;
    // A missing connection, a failed read and unparsable text give the same answer, the default,
    // so the caller cannot tell them apart.
    return OptionText::ToBool(GetServiceOption(id), value) ? value : defaultValue;
}

uint32_t CSettingsCache::GetServiceOptionInt(int id, const uint32_t& defaultValue) {
    uint32_t value = defaultValue;
    return OptionText::ToUnsigned(GetServiceOption(id), value) ? value : defaultValue;
}

int CSettingsCache::GetServiceOptionSigned(int id, const int& defaultValue) {
    int value = defaultValue;
    return OptionText::ToSigned(GetServiceOption(id), value) ? value : defaultValue;
}

bool CSettingsCache::SetServiceOptionBool(int id, bool value) {
    return SetServiceOption(id, value ? "1" : "0");
}

// Takes a signed number: -1 is stored as "-1", which GetServiceOptionSigned reads back while
// GetServiceOptionInt gives its default.
bool CSettingsCache::SetServiceOptionInt(int id, int value) {
    return SetServiceOption(id, std::to_string(value));
}
