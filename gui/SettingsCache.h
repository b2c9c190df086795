// The mirror of the core service's options, and the accessors through which the windows read and write
// one core option as text or as a typed value.
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>

#include "gui/RemoteCollection.h"

class CSettingsCache : public CRemoteCollection<std::string> {
public:
    explicit CSettingsCache(CRpcProxy& proxy);

    // Update, and ChangedSignal when it changed; answers Update's answer. The main window's 200 ms tick
    // and the connection's coming and going call it.
    bool Refresh();
    boost::signals2::signal<void()> ChangedSignal;

    // These always ask the service; none of them reads the mirror.
    // Empty when the service is not connected or does not answer.
    std::string GetServiceOption(int id);
    // Whether the service took the value (false without a connection or when it refused).
    bool SetServiceOption(int id, const std::string& value);
    bool ResetServiceOption(int id);

    // The option's text as a value, or `defaultValue` when it is not exactly one: no white space around
    // it, "0" or "1" for bool, a decimal number in range for the numbers.
    bool GetServiceOptionBool(int id, const bool& defaultValue);
    uint32_t GetServiceOptionInt(int id, const uint32_t& defaultValue);
    int GetServiceOptionSigned(int id, const int& defaultValue);
    // Store "1"/"0" or the decimal text; true only when the service took it.
    bool SetServiceOptionBool(int id, bool value);
    bool SetServiceOptionInt(int id, int value);
};

// The text-to-value rules of the typed accessors.
namespace OptionText {
bool ToBool(const std::string& text, bool& value);
bool ToUnsigned(const std::string& text, uint32_t& value);
bool ToSigned(const std::string& text, int& value);
}  // namespace OptionText
