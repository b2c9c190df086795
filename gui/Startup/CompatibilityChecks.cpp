/*
 * Loads the list of conflicting software and names the conflicts log. The file is read whole,
 * descrambled in place with a repeating key and split into lines that are appended to the entries.
 * CCompatibilityChecks does this once, in its constructor.
 */
#include "gui/Startup/CompatibilityChecks.h"

#include <windows.h>

#include <cstring>

#include "gui/Shell/FileHelpers.h"

namespace {

// Must match the tool that writes the shipped list.
const char kScrambleKey[] = "tLv7qZm";

}  // namespace

void DescrambleBuffer(char* data, size_t length) {
    static const size_t keyLength = std::strlen(kScrambleKey);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>(data[i] ^ kScrambleKey[i % keyLength]);
}

bool CCompetitorsManager::Load(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE)
        size = 0;
    // The extra zero byte ends the text even when the file holds none. If reading fails the buffer
    // stays all zeros, so no entry is added and Load still returns true.
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    DWORD got = 0;
    if (ReadFile(file, buffer.data(), size, &got, nullptr))
        DescrambleBuffer(buffer.data(), got);
    CloseHandle(file);
    // Taken as a terminated text, cut at every run of line breaks.
    buffer.resize(std::strlen(buffer.c_str()));
    size_t pos = 0;
    while (true) {
        pos = buffer.find_first_not_of("\r\n", pos);
        if (pos == std::string::npos)
            break;
        size_t end = buffer.find_first_of("\r\n", pos);
        m_entries.push_back(buffer.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end;
    }
    return true;
}

CCompatibilityChecks::CCompatibilityChecks() {
    // The result is ignored: without the file the list is simply empty.
    m_competitors.Load(GetProductDataFilePath("tlincomp.dat"));
}

std::string GetConflictsLogPath() {
    return GetLogsFilePath("conflicts.log");
}
