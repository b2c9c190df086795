// Fresh contents for files that a scanner has already seen: the engine remembers clean files by their
// digest, so a benchmark pass over unchanged files would measure that cache instead of a scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace TestSupport {

// Overwrites the first 16 bytes of the file with a stamp that no earlier call in this process wrote;
// false when the file cannot be written.
inline bool StampFile(const std::filesystem::path& file) {
    static std::atomic<uint64_t> stamp{0};
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(++stamp));
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write(text, 16);
    return static_cast<bool>(out.flush());
}

}  // namespace TestSupport
