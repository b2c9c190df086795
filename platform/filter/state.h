// What fltmc records of the filter drivers, and the path forms the filter library is handed.
#pragma once

#include <string>

namespace Platform {
namespace Filter {

// HKLM "SYSTEM\CurrentControlSet\Control\FilterManager" holds one DWORD per loaded filter.
bool IsDriverLoaded(const std::wstring& name);
// False when the state cannot be written (only root may).
bool SetDriverLoaded(const std::wstring& name, bool loaded);

// A Windows-form, \??\ or \Device\HarddiskVolumeN path to its native form.
bool ResolveNative(const std::wstring& path, std::string& native);

}  // namespace Filter
}  // namespace Platform
