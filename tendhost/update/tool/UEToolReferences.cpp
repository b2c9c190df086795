// Value expansion, file references and registry references.
#include <windows.h>

#include <cstring>

#include "tendhost/update/storage/CipheredSettings.h"
#include "tendhost/update/storage/RegistryValue.h"
#include "tendhost/update/tool/UETool.h"

namespace {

// One byte is kept for the closing zero, so at most 1023 bytes of a file are looked at and a
// longer first line is cut there.
constexpr DWORD kFileLineSize = 1024;

bool ContainsNoCase(const std::string& text, const char* part) {
    return StrStrIA(text.c_str(), part) != nullptr;
}

}  // namespace

// The search for the closing mark starts one past the opening one, so the same mark can serve as
// both: in "a%dir%b" the marks are at 1 and 5 and the result is "dir". Missing marks and marks
// with nothing between them both give an empty string.
std::string TextBetween(const std::string& text, const std::string& open, const std::string& close) {
    if (text.empty() || open.empty() || close.empty())
        return std::string();
    size_t start = text.find(open);
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find(close, start + 1);
    if (end == std::string::npos)
        return std::string();
    return text.substr(start + open.size(), end - start - open.size());
}

// Replaces a single reference, {name} only where no %name% is found, and adds a backslash: with
// dir as C:\App, "%dir%a.txt" becomes "C:\App\a.txt". A variable without a value leaves the text
// unchanged.
void CUETool::ExpandFolderVariable(std::string& text) {
    const char* open = "%";
    const char* close = "%";
    std::string name = TextBetween(text, open, close);
    if (name.empty()) {
        open = "{";
        close = "}";
        name = TextBetween(text, open, close);
    }
    if (name.empty())
        return;
    std::string value = GetVariable(name);
    if (value.empty())
        return;
    value += '\\';
    // The delimited occurrence is the one replaced, even where the bare name occurs earlier or at the start.
    size_t start = text.find(open);
    size_t end = text.find(close, start + 1);
    text.replace(start, end - start + 1, value);
}

// A pass replaces up to two references: the first through ExpandFolderVariable, with a backslash
// added, then the leftmost %name% that remains, as it is. Success means that no pair of percent
// signs is left.
bool CUETool::ExpandVariables(std::string& text) {
    const std::string original = text;
    for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
        ExpandFolderVariable(text);
        size_t a = text.find('%');
        size_t b = a == std::string::npos ? std::string::npos : text.find('%', a + 1);
        if (b == std::string::npos)
            return true;
        // Two adjacent signs stand for one: "100%%" becomes "100%", and the lone sign ends the
        // next pass. A variable with an empty value is simply cut out of the text.
        std::string middle = b == a + 1 ? std::string("%") : GetVariable(text.substr(a + 1, b - a - 1));
        text = text.substr(0, a) + middle + text.substr(b + 1);
    }
    // A value that names itself, directly or through others, never runs out of references.
    Log("Error: variables in \"" + original + "\" do not resolve, expansion stopped.");
    // The caller gets its own text back, not a half-expanded one.
    text = original;
    return false;
}

// Callers pass the same string as reference and value, so the reference is copied into path before
// value is written. ReadVariablesFile calls this from inside its ForEachLine, so m_tokenizer must
// not be reloaded here.
bool CUETool::ReadFileReference(const std::string& reference, std::string& value, std::string& source) {
    source.clear();
    std::string path = reference;
    ExpandFolderVariable(path);
    path.erase(0, 1);
    if (path.find(":\\") == std::string::npos)
        path = m_baseFolder + path;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The path that was tried goes out through value, for the caller's warning.
        value = path;
        return false;
    }
    char buffer[kFileLineSize] = {};
    DWORD read = 0;
    // A failed read counts as an empty file and ends in the "file error." branch.
    if (!ReadFile(file, buffer, kFileLineSize - 1, &read, nullptr))
        read = 0;
    CloseHandle(file);
    // The first line as a text-mode read gives it: up to and with its line break, CR LF read as LF.
    std::string line(buffer, strnlen(buffer, read));
    size_t lf = line.find('\n');
    if (lf != std::string::npos)
        line.erase(lf + 1);
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
        line.erase(line.size() - 2, 1);
    if (line.empty()) {
        value = "file error.";
        return false;
    }
    // Trailing blanks and control characters are cut, so "1.2 \r\n" gives "1.2", but a line made
    // of nothing else is kept. Without the cast, bytes above 0x7F would be negative where char is
    // signed and would be cut as blanks.
    size_t last = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i)
        if (static_cast<unsigned char>(line[i]) > 0x20)
            last = i;
    value = last == std::string::npos ? line : line.substr(0, last + 1);
    source = "@" + path;
    return true;
}

// The value comes in as the reference and goes out as the setting, hence the copy before it is
// cleared. Only the root word of the reference matters, to choose where to look; the setting is
// found by name, not by key path.
bool CUETool::ReadCipheredSetting(const std::string& name, std::string& value) {
    if (!m_useEncryption)
        return false;
    CCipheredSettingsEx settings(m_settingsName);
    std::string reference = value;
    value.clear();
    if (ContainsNoCase(reference, "#HKCU"))
        return settings.ReadHKCUFirst(name, value);
    if (ContainsNoCase(reference, "#HKLM"))
        return settings.ReadHKLMFirst(name, value);
    if (ContainsNoCase(reference, "#HKU"))
        return settings.ReadHKU(name, value);
    return settings.ReadAny(name, value);
}

// For "#HKLM\Software\App\Dir" the path starts at 6, the last backslash is at 18, and so the key
// path is "Software\App" and the value name "Dir". Without a root word the path starts right after
// the '#', and the machine root is asked before the user's.
bool CUETool::ReadRegistryReference(const std::string& name, std::string& value, std::string& source) {
    source.clear();
    size_t lastSlash = value.rfind('\\');
    if (lastSlash == std::string::npos)
        return false;
    HKEY root = nullptr;
    size_t pathAt = 1;
    size_t minimum = 0;
    if (StartsWithNoCase(value, 1, "HKCU\\")) {
        root = HKEY_CURRENT_USER;
        pathAt = 6;
        minimum = 7;
    } else if (StartsWithNoCase(value, 1, "HKLM\\")) {
        root = HKEY_LOCAL_MACHINE;
        pathAt = 6;
        minimum = 7;
    } else if (StartsWithNoCase(value, 1, "HKU\\")) {
        root = HKEY_USERS;
        pathAt = 5;
        minimum = 6;
    }
    if (value.size() < minimum)
        return false;
    // A root word followed directly by the value name has no key path: malformed, like the cases above.
    if (lastSlash < pathAt)
        return false;
    std::string keyPath = value.substr(pathAt, lastSlash - pathAt);
    std::string valueName = value.substr(lastSlash + 1);

    // The value is overwritten only once the read and the conversion have worked, so after a
    // failure the reference is still there for the next attempt.
    auto readFrom = [&](HKEY from) {
        try {
            RegWrapper::CRegistryValue reader;
            reader.Read(from, keyPath, valueName);
            source =
                std::string(from == HKEY_LOCAL_MACHINE ? "#HKLM\\" : "#HKCU\\") + keyPath + "\\" + valueName;
            value = reader.AsText();
            return true;
        } catch (const RegWrapper::ERegistryError&) {
            source.clear();
            return false;
        }
    };

    bool result = false;
    if (root) {
        result = readFrom(root) || ReadCipheredSetting(name, value);
        // With encryption on, the call before this one emptied the value, so unless that read left
        // a root word in it, this one asks ReadAny.
        if (!result)
            result = ReadCipheredSetting(name, value);
    } else {
        if (readFrom(HKEY_LOCAL_MACHINE))
            return true;
        result = ReadCipheredSetting(name, value);
        if (readFrom(HKEY_CURRENT_USER))
            return true;
        result = ReadCipheredSetting(name, value);
        if (!result)
            result = ReadCipheredSetting(name, value);
    }
    if (!result)
        Log("Warning: unable to read from registry: " + value);
    return result;
}
