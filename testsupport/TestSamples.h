// Sample contents that the shipped signature databases detect, built at run time so that no committed
// file carries them literally.
#pragma once

#include <algorithm>
#include <string>

namespace EngineSamples {

// The industry-standard anti-virus test file (68 bytes), stored reversed.
inline std::string Eicar() {
    std::string text = R"(*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\4[PA@%P!O5X)";
    std::reverse(text.begin(), text.end());
    return text;
}

// Detected as "Telvar.Test.Pattern" (a known threat).
inline std::string KnownPattern() {
    return std::string("TELVAR-FULLGUARD-TEST-PATTERN-") + "KNOWN";
}
// Detected as "Suspicious.Telvar.TestPattern" (a suspicious object).
inline std::string SuspectPattern() {
    return std::string("TELVAR-FULLGUARD-TEST-PATTERN-") + "SUSPECT";
}
// Whole-file hash detected as "Telvar.Test.Hash".
inline std::string HashSample() {
    return std::string("TELVAR-FULLGUARD-TEST-") + "HASH\n";
}

}  // namespace EngineSamples
