/*
 * Writes and reads the text form of an update manifest and computes SHA-256 digests as hex text.
 * FormatManifest and ParseManifest are inverses for names without commas or line breaks and
 * well-formed digests; the parser refuses any line it does not know. CSha256 wraps an OpenSSL
 * context: bytes go in through Update, and one FinishHex call ends it. Its lower-case output has
 * the form the parser demands, so digests can be compared as plain text.
 */
#include "tendhost/update/engine/UpdateManifest.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace UpdateEngine {

namespace {

// Upper-case digits are refused because digests are compared as text, where "AB" and "ab" would
// differ.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char ch : text)
        if (!std::isxdigit(static_cast<unsigned char>(ch)) || std::isupper(static_cast<unsigned char>(ch)))
            return false;
    return true;
}

}  // namespace

std::string FormatManifest(const UpdateManifest& manifest) {
    std::string text = "Version: " + manifest.version + "\r\n";
    for (const auto& [name, entry] : manifest.files)
        text += "File: " + name + "," + std::to_string(entry.size) + "," + entry.sha256 + "\r\n";
    return text;
}

// The manifest is emptied first and filled line by line, so after a false return it may hold a
// part of the entries and must not be used.
bool ParseManifest(const std::string& text, UpdateManifest& manifest, std::string& why) {
    manifest = UpdateManifest();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a line feed is still parsed, and the start then moves to the end of
        // the text to stop the loop.
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Once a version is set, a second version line falls through to the file check and is
        // refused.
        if (line.rfind("Version: ", 0) == 0 && manifest.version.empty()) {
            manifest.version = line.substr(9);
            continue;
        }
        if (line.rfind("File: ", 0) != 0) {
            why = "the line \"" + line + "\" is not of a manifest";
            return false;
        }
        std::string fields = line.substr(6);
        size_t first = fields.find(',');
        // In "a.dll,10,<digest>" the commas are at 5 and 8, so the size is the 2 characters from
        // 6. A further comma would end up in the digest and fail its check.
        size_t second = first == std::string::npos ? first : fields.find(',', first + 1);
        if (second == std::string::npos) {
            why = "the line \"" + line + "\" lacks a field";
            return false;
        }
        std::string name = fields.substr(0, first);
        std::string size = fields.substr(first + 1, second - first - 1);
        UpdateManifest::Entry entry;
        entry.sha256 = fields.substr(second + 1);
        char* sizeEnd = nullptr;
        entry.size = std::strtoll(size.c_str(), &sizeEnd, 10);
        if (name.empty() || size.empty() || *sizeEnd != '\0' || entry.size < 0 ||
            !IsHexDigest(entry.sha256)) {
            why = "the line \"" + line + "\" is malformed";
            return false;
        }
        // emplace leaves an existing entry alone and reports it; the map's NoCaseLess order
        // decides which names count as the same.
        if (!manifest.files.emplace(name, entry).second) {
            why = "it names " + name + " twice";
            return false;
        }
    }
    if (manifest.version.empty()) {
        why = "it names no version";
        return false;
    }
    return true;
}

struct CSha256::State {
    EVP_MD_CTX* context = nullptr;
};

// Without a context Update does nothing and FinishHex returns an empty string, so callers see the
// failure there.
CSha256::CSha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context)
        EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
}

CSha256::~CSha256() {
    EVP_MD_CTX_free(m_state->context);
}

void CSha256::Update(const void* data, size_t size) {
    if (m_state->context)
        EVP_DigestUpdate(m_state->context, data, size);
}

std::string CSha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_state->context || EVP_DigestFinal_ex(m_state->context, digest, &length) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace UpdateEngine
