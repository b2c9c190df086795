// Builds an update tree from a bases folder: every file with its detached signature, the update script that
// stages them, the signed manifest of the version and the files, and the server's answer, so that a loopback
// or real update server can serve it as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Publish {

// The placeholder in "answer.txt" that the server replaces with its own address.
inline constexpr const char* kBaseUrlPlaceholder = "%BASE%";
inline constexpr const char* kAnswerFile = "answer.txt";
inline constexpr const char* kVersionFile = "version.txt";
inline constexpr const char* kFilesFolder = "files";
inline constexpr const char* kScriptName = "update.script";

struct PublishRequest {
    std::filesystem::path bases;       // the new bases; "avbd.ver" is left out, the version names it
    std::filesystem::path out;         // created; an earlier tree there is replaced
    std::string version;               // four numbers, "1.0.0.2"
    std::filesystem::path privateKey;  // PEM
};

// Empty on success, else what failed.
std::string PublishUpdate(const PublishRequest& request);
// Writes `file` + ".sig": the key's SHA-256 signature of the file. Empty on success, else what failed.
std::string SignFile(const std::filesystem::path& file, const std::filesystem::path& privateKey);
uint32_t FileCrc32(const std::filesystem::path& file);

}  // namespace Publish
