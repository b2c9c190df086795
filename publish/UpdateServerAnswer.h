// The loopback update server's answers from an update tree: the engine's request gets the tree's answer
// (or "up to date" when it already has the version), and files are served whole or from a "Range" offset.
#pragma once

#include <filesystem>
#include <string>

namespace Publish {

struct ServedAnswer {
    int status = 404;
    std::string body;
};

// `target` as the request line gives it; `range` is the "Range" header or empty.
ServedAnswer AnswerUpdateRequest(const std::filesystem::path& tree, const std::string& baseUrl,
                                 const std::string& target, const std::string& range);

}  // namespace Publish
