// The signed manifest of a published update: the version it installs and every file's name, size and
// SHA-256. The publisher writes and signs it; the engine takes an answer only when the manifest's signature
// holds and the answer and every file agree with it, so that neither older files under a new version nor an
// older version replayed as new can be installed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tendhost/update/tool/NarrowText.h"

namespace UpdateEngine {

// The answer's keyword that names the manifest's address.
inline constexpr const char* kManifestKeyword = "Manifest";
inline constexpr const char* kManifestName = "manifest.txt";

struct UpdateManifest {
    struct Entry {
        int64_t size = 0;
        std::string sha256;  // lower-case hex
    };
    std::string version;
    std::map<std::string, Entry, NoCaseLess> files;
};

// "Version: <version>" and one "File: <name>,<size>,<sha256>" line each, CR LF ends.
std::string FormatManifest(const UpdateManifest& manifest);
// False, with `why`, for anything but the format above with a version and no name twice.
bool ParseManifest(const std::string& text, UpdateManifest& manifest, std::string& why);

// SHA-256 over bytes given in pieces.
class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;
    void Update(const void* data, size_t size);
    // Lower-case hex of the digest; the object is spent after it.
    std::string FinishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace UpdateEngine
