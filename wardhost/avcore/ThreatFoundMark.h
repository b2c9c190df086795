// HKLM "Software\Telvar Fullguard" "TFound": the mark that an engine run has found a threat.
#pragma once

namespace AvCore {

// Sets the mark to 1; returns false when the key store refused.
bool SetThreatFoundMark();
// Set only when the value is present, a REG_DWORD and equal to 1; failures count as unset.
bool IsThreatFoundMarkSet();
// Deletes the value; failures are ignored.
void DeleteThreatFoundMark();

}  // namespace AvCore
