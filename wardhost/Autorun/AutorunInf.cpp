/*
 * Reads a drive's Autorun.inf into a key/value map, works out which programs its commands would
 * start, and scans or deletes those. Each public check or clean-up parses the file afresh, so no
 * state lasts between calls. For both, data runs from the mapped bytes through ParseBytes and
 * CollectAutorunCommands to AutorunTarget, which reduces a command to a path below the root or to
 * nothing; only such a path reaches the scanner.
 */
#include "wardhost/Autorun/AutorunInf.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <set>

#include "qcl/Handles.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/avcore/Threat.h"

namespace {

// Keys and values are taken from at most this many bytes, as the readers of these files always were.
constexpr size_t kMaxFieldBytes = 259;

// Cuts to the byte limit first, then converts from the system ANSI code page, lower-cases and
// trims, so leading blanks count towards the limit. Lower-casing lets later lookups compare with
// plain "open". A failed conversion gives an empty string, and ParseBytes then drops the entry.
std::wstring Normalise(const char* begin, const char* end) {
    size_t length = std::min<size_t>(static_cast<size_t>(end - begin), kMaxFieldBytes);
    std::wstring text;
    if (length) {
        int count = MultiByteToWideChar(CP_ACP, 0, begin, static_cast<int>(length), nullptr, 0);
        if (count > 0) {
            text.resize(static_cast<size_t>(count));
            MultiByteToWideChar(CP_ACP, 0, begin, static_cast<int>(length), text.data(), count);
        }
    }
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first]))
        ++first;
    while (last > first && std::iswspace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Only CR LF ends a line, and the last "=" splits it, with the key starting after the "=" before
// that one. In "a=b=c" the second "=" moves keyStart to "b", giving key "b" and value "c". A line
// with no "=", or with an empty key or value, adds nothing; a repeated key keeps the later value.
void ParseBytes(const char* data, size_t size, AutorunMap& map) {
    const char* end = data + size;
    const char* line = data;
    const char* keyStart = data;
    const char* keyEnd = nullptr;  // the last "=" of the line so far
    auto finishLine = [&](const char* lineEnd) {
        if (keyEnd) {
            std::wstring key = Normalise(keyStart, keyEnd);
            std::wstring value = Normalise(keyEnd + 1, lineEnd);
            if (!key.empty() && !value.empty())
                map[key] = value;
        }
    };
    for (const char* p = data; p < end; ++p) {
        if (*p == '=') {
            if (keyEnd)
                keyStart = keyEnd + 1;
            keyEnd = p;
        } else if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            finishLine(p);
            line = p + 2;
            keyStart = line;
            keyEnd = nullptr;
            ++p;
        }
    }
    // Text after the last CR LF is a line too; when the data ends with CR LF, line equals end and
    // nothing is left.
    if (line < end)
        finishLine(end);
}

bool IsInfected(AvCore::CAvCoreScanner& scanner, const std::wstring& path, AvCore::Threat& threat) {
    return !scanner.ScanFile(path, &threat);
}

void ForceDelete(const std::wstring& path) {
    // DeleteFileW refuses a read-only file, so that attribute goes first. Failures are not
    // reported.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

}  // namespace

bool ParseAutorunInf(const std::wstring& path, AutorunMap& map) {
    map.clear();
    // Not inheritable: no program the service starts needs a hostile drive's file.
    QCL::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only a missing file counts as absent. Any other open failure, such as a sharing conflict,
    // returns false with an empty map, which CheckAutorunInf reports as AutorunNoEntries.
    if (!file)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size))
        return true;
    // A file of zero length cannot be mapped, so an empty Autorun.inf returns true, like a missing
    // one.
    QCL::Handle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping)
        return true;
    const void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    if (!view)
        return true;
    ParseBytes(static_cast<const char*>(view), static_cast<size_t>(size.QuadPart), map);
    UnmapViewOfFile(view);
    return false;
}

std::vector<std::wstring> CollectAutorunCommands(const AutorunMap& map) {
    std::set<std::wstring> commands;
    for (const auto& [key, value] : map)
        if (key.find(L"open") != std::wstring::npos || key.find(L"shell") != std::wstring::npos ||
            key.find(L"command") != std::wstring::npos)
            commands.insert(value);
    return {commands.begin(), commands.end()};
}

std::wstring FindOpenValue(const AutorunMap& map) {
    auto it = map.find(L"open");
    return it == map.end() ? std::wstring() : it->second;
}

std::wstring AutorunTarget(const std::wstring& root, const std::wstring& command) {
    size_t start = 0;
    while (start < command.size() && std::iswspace(command[start]))
        ++start;
    std::wstring token;
    if (start < command.size() && command[start] == L'"') {
        size_t close = command.find(L'"', start + 1);
        token =
            command.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
    } else {
        size_t stop = start;
        while (stop < command.size() && !std::iswspace(command[stop]))
            ++stop;
        token = command.substr(start, stop - start);
    }
    // Another drive, a stream or a share is not this drive's file.
    if (token.find(L':') != std::wstring::npos || token.rfind(L"\\\\", 0) == 0 || token.rfind(L"//", 0) == 0)
        return {};
    // The double-slash test has to come before this split, which drops empty parts and would turn
    // "\\server\share\x.exe" into a path below the root.
    std::vector<std::wstring> parts;
    size_t i = 0;
    while (i <= token.size()) {
        size_t j = token.find_first_of(L"\\/", i);
        if (j == std::wstring::npos)
            j = token.size();
        std::wstring part = token.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == L".")
            continue;
        // Climbing is resolved on the parts alone: "tools\..\run.exe" pushes and pops "tools" and
        // leaves "run.exe", while a ".." with nothing to pop would leave the drive.
        if (part == L"..") {
            if (parts.empty())
                return {};
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty())
        return {};
    std::wstring target = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            target += L'\\';
        target += parts[k];
    }
    return target;
}

int CheckAutorunInf(const std::wstring& root, AvCore::CAvCoreScanner& scanner, AvCore::Threat& threat) {
    AutorunMap map;
    if (ParseAutorunInf(root + L"Autorun.inf", map))
        return AutorunAbsent;
    if (map.empty())
        return AutorunNoEntries;
    std::vector<std::wstring> commands = CollectAutorunCommands(map);
    if (commands.empty())
        return AutorunNoCommands;
    for (const auto& command : commands) {
        std::wstring target = AutorunTarget(root, command);
        if (!target.empty() && IsInfected(scanner, target, threat))
            return AutorunInfected;
    }
    return AutorunClean;
}

// Unlike AutorunTarget, this keeps the whole value, arguments included: "open=Start.exe /x" gives
// "E:\start.exe /x". Without an "open" key, out stays as the caller passed it.
int GetAutorunOpenTarget(const std::wstring& root, std::wstring& out) {
    AutorunMap map;
    if (ParseAutorunInf(root + L"Autorun.inf", map))
        return 0;
    if (map.empty())
        return 1;
    auto it = map.find(L"open");
    if (it != map.end())
        out = root + it->second;
    return 64;
}

int CleanAutorunInf(const std::wstring& root, AvCore::CAvCoreScanner& scanner, AvCore::Threat& threat) {
    AutorunMap map;
    std::wstring inf = root + L"Autorun.inf";
    if (ParseAutorunInf(inf, map))
        return 0;
    // The commands are already in the map, so the file can go before its targets are examined. It
    // is deleted whether or not a target is infected.
    ForceDelete(inf);
    for (const auto& command : CollectAutorunCommands(map)) {
        std::wstring target = AutorunTarget(root, command);
        if (!target.empty() && IsInfected(scanner, target, threat))
            ForceDelete(target);
    }
    return 0;
}
