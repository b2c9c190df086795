/*
 * Answers one update request from a published tree, without doing any networking itself. A target
 * under the files folder returns that file, from an offset if a range is given; any other target
 * with a query is taken as a version check. That check yields either a short "nothing new" reply
 * or the stored answer with the server's address filled in. Targets that match neither return the
 * ServedAnswer as it was constructed.
 */
#include "publish/UpdateServerAnswer.h"

#include <fstream>
#include <sstream>

#include "publish/UpdatePublisher.h"

namespace Publish {

namespace {

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of one query parameter, still encoded (versions need no decoding).
std::string QueryValue(const std::string& target, const std::string& name) {
    size_t query = target.find('?');
    if (query == std::string::npos)
        return std::string();
    std::string rest = "&" + target.substr(query + 1);
    size_t at = rest.find("&" + name + "=");
    if (at == std::string::npos)
        return std::string();
    size_t start = at + name.size() + 2;
    return rest.substr(start, rest.find('&', start) - start);
}

}  // namespace

ServedAnswer AnswerUpdateRequest(const std::filesystem::path& tree, const std::string& baseUrl,
                                 const std::string& target, const std::string& range) {
    ServedAnswer answer;
    const std::string filesPrefix = std::string("/") + kFilesFolder + "/";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (target.rfind(filesPrefix, 0) == 0) {
        std::string name = target.substr(filesPrefix.size());
        // Only plain names of the tree's own folder are served.
        if (name.empty() || name.find_first_of("/\\?") != std::string::npos ||
            name.find("..") != std::string::npos)
            return answer;
        std::filesystem::path file = tree / kFilesFolder / name;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            return answer;
        answer.body = ReadAll(file);
        answer.status = 200;
        // Only the start of the range is used: "bytes=4-" on a ten-byte file returns the last six
        // bytes with 206. An offset at or past the end leaves the full body and 200.
        if (range.rfind("bytes=", 0) == 0) {
            size_t from = std::stoul(range.substr(6));
            if (from < answer.body.size()) {
                answer.body = answer.body.substr(from);
                answer.status = 206;
            }
        }
        return answer;
    }
    if (target.find('?') == std::string::npos)
        return answer;
    answer.status = 200;
    // An exact text comparison, not an ordering: any version other than the published one, even a
    // higher one, is offered the update.
    if (QueryValue(target, "v") == ReadAll(tree / kVersionFile)) {
        answer.body = "ReturnCode: 1\r\n";
        return answer;
    }
    std::string text = ReadAll(tree / kAnswerFile);
    const std::string placeholder = kBaseUrlPlaceholder;
    // The search resumes where the address was just inserted, so `baseUrl` must not contain the
    // placeholder itself.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), baseUrl);
    answer.body = text;
    return answer;
}

}  // namespace Publish
