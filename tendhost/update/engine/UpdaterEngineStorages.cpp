// The defaults step, the three storages an option is written back to, and the tools-version storage.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <vector>

#include "tendhost/update/engine/UpdaterEngine.h"

namespace UpdateEngine {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Code(DWORD error) {
    return std::to_string(error);
}

// Where a section header or an option name of a variables-file line starts: after leading blanks.
size_t LineContentStart(const std::string& text, size_t lineStart, size_t lineEnd) {
    // A line of nothing but blanks gives lineEnd, which the callers' "at < lineEnd" tests then
    // turn away.
    size_t at = lineStart;
    while (at < lineEnd && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return at;
}

}  // namespace

// Fills in options that are still empty and leaves the given ones alone. Sources are the registry,
// two small files, the script engine and fixed values. ProductFamily is handled last and ends up
// as a number in m_productFamily.
void CUpdaterEngine::ApplyDefaults() {
    std::string product = m_tool.GetOption("ProductName");
    // Two of the registry paths contain the product name, and without a name none of the five
    // fallbacks is tried.
    if (!product.empty()) {
        struct Fallback {
            const char* option;
            std::string storage;
        };
        const Fallback fallbacks[] = {
            {"ProductCode", "#Software\\ProductCode"},
            {"ProductAbbreviation", "#Software\\Abbr"},
            {"CustomerEmail", "#Software\\" + product + "\\CustomerEmail"},
            {"OID", "#Software\\oid"},
            {"Suspicious", "#Software\\" + product + "\\suspicious"},
        };
        for (const Fallback& fallback : fallbacks) {
            if (!m_tool.GetOption(fallback.option).empty())
                continue;
            // Goes in as the reference to read and comes back as the value found there, so it has
            // to be set afresh for each fallback.
            std::string value = fallback.storage;
            std::string designation;
            if (!m_tool.ReadRegistryReference(fallback.option, value, designation))
                continue;
            // An empty product code counts as not found; the other options take over an empty
            // value as it is.
            if (std::string(fallback.option) == "ProductCode" && value.empty())
                continue;
            m_tool.SetOption(fallback.option, value, designation);
        }
    }
    for (const char* option : {"Server", "ProductVersion"}) {
        if (!m_tool.GetOption(option).empty())
            continue;
        std::string value, designation;
        if (m_tool.ReadFileReference(std::string(option) == "Server" ? "@up.dat" : "@pv.dat", value,
                                     designation))
            m_tool.SetOption(option, value, designation);
    }
    if (m_tool.GetOption("UseSSL").empty())
        m_tool.SetOption("UseSSL", "no", "");
    if (m_tool.GetOption("Appearance").empty())
        m_tool.SetOption("Appearance", "Normal", "");
    if (m_tool.GetOption("DefaultScript").empty() && m_scriptEngine) {
        std::string script = m_scriptEngine->ScriptFileName();
        // A name starting with "@" or "#" is a reference to a file or a registry value that holds
        // the script's name; any other text is the name itself.
        if (!script.empty() && (script[0] == '@' || script[0] == '#')) {
            std::string value = script, designation;
            bool read = script[0] == '@' ? m_tool.ReadFileReference(script, value, designation)
                                         : m_tool.ReadRegistryReference("DefaultScript", value, designation);
            // If the reference can't be read or holds nothing, DefaultScript stays empty.
            if (read && !value.empty())
                m_tool.SetOption("DefaultScript", value, designation);
        } else {
            m_tool.SetOption("DefaultScript", script, "");
        }
    }
    if (m_tool.GetOption("VersionFile").empty())
        m_tool.SetOption("VersionFile", "pv.dat", "");

    std::string family = TrimSpaces(m_tool.GetOption("ProductFamily"));
    // A missing option means family 0 without a warning. An option of blanks only is trimmed to
    // nothing and becomes -1 below, which does give the warning.
    if (m_tool.GetOption("ProductFamily").empty())
        family = "0";
    int64_t number = family.empty() ? -1 : 0;
    for (char ch : family) {
        // A number too long for 32 bits is no family either.
        if (!std::isdigit(static_cast<unsigned char>(ch)) || number > INT32_MAX / 10) {
            number = -1;
            break;
        }
        number = number * 10 + (ch - '0');
    }
    if (number > INT32_MAX)
        number = -1;
    if (number < 0) {
        Log("Warning: incorrect value for ProductFamily option, defaulting to 0.");
        number = 0;
    }
    m_productFamily = static_cast<int32_t>(number);
}

// Replaces the whole file named after the leading "@" with the value, adding neither a line break
// nor a terminator. Failures are at most logged; the caller gets no result.
void CUpdaterEngine::WriteFileStorage(const std::string& storage, const std::string& value) {
    // substr(1) on an empty string would throw, hence the test.
    std::string path = storage.substr(storage.empty() ? 0 : 1);
    size_t slash = path.rfind('\\');
    if (slash != std::string::npos) {
        std::string folder = path.substr(0, slash);
        // Creates only the last folder of the path. If its parent is missing the call fails and
        // nothing is written.
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Log("Warning: can't open storage " + storage + " for writing " + value +
            ", error code: " + Code(GetLastError()));
        return;
    }
    DWORD written = 0;
    if (!WriteFile(file, value.data(), static_cast<DWORD>(value.size()), &written, nullptr))
        Log("Warning: can't write to storage " + storage + " for writing " + value +
            ", error code: " + Code(GetLastError()));
    CloseHandle(file);
}

// Splits a reference into root, key and value name. "#Software\oid" writes value "oid" under
// "Software" in HKEY_LOCAL_MACHINE, the root used when none is given; "#HKCU\Software\X\Code" has
// its key start at index 6 and writes "Code" under "Software\X". "#HKCU\Name" has no key between
// root and name and writes nothing.
void CUpdaterEngine::WriteRegistryStorage(const std::string& storage, const std::string& value) {
    size_t lastSlash = storage.rfind('\\');
    if (lastSlash == std::string::npos)
        return;
    std::string valueName = storage.substr(lastSlash + 1);
    HKEY root = HKEY_LOCAL_MACHINE;
    size_t keyAt = 1;
    if (StartsWithNoCase(storage, 1, "HKCU\\") || StartsWithNoCase(storage, 1, "HKLM\\")) {
        // "#HKCU\" alone is six characters long, so anything shorter than seven has nothing after
        // the root.
        if (storage.size() < 7)
            return;
        root = StartsWithNoCase(storage, 1, "HKCU\\") ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        keyAt = 6;
    } else if (StartsWithNoCase(storage, 1, "HKU\\")) {
        if (storage.size() < 6)
            return;
        root = HKEY_USERS;
        keyAt = 5;
    }
    // The key ends at the last "\"; a root with a value name and no key writes nothing.
    if (lastSlash < keyAt)
        return;
    std::string keyPath = storage.substr(keyAt, lastSlash - keyAt);
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise.
    if (RegCreateKeyA(root, keyPath.c_str(), &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size()));
    RegCloseKey(key);
}

// Changes one "name=value" line in an existing file: reads the file whole, replaces the value in
// memory and writes everything back, or appends a section when the name isn't found. Names are
// compared without regard to case.
void CUpdaterEngine::WriteVariablesFileStorage(const std::string& storageIn, const std::string& nameIn,
                                               const std::string& valueIn) {
    std::string storage = TrimSpaces(storageIn);
    std::string name = TrimSpaces(nameIn);
    std::string value = TrimSpaces(valueIn);
    if (storage.empty() || name.empty() || storage[0] != '<') {
        Log("Warning: can't write value to file, storage name: " + Quoted(storage) +
            ", variable name: " + Quoted(name));
        return;
    }
    std::string path = storage.substr(1);
    // Share mode 0 keeps others from opening the file between the read and the rewrite. A file
    // that doesn't exist is not created.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Log("Warning: can't write " + Quoted(name) + " variable into file " + path +
            ", error code: " + Code(GetLastError()));
        return;
    }
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE) {
        Log("Warning: can't determine size of file " + path + ", error code: " + Code(GetLastError()));
        CloseHandle(file);
        return;
    }
    std::vector<char> buffer(size);
    DWORD read = 0;
    // A short read counts as a failure, because writing back a partial text would lose the rest of
    // the file. An empty file is fine and leads to the append below.
    if (size > 0 && (!ReadFile(file, buffer.data(), size, &read, nullptr) || read != size)) {
        Log("Warning: can't read file " + path + ", error code: " + Code(GetLastError()));
        CloseHandle(file);
        return;
    }
    std::string text(buffer.data(), read);

    // The option's line: the name as a whole word at the start of a line of a [General] section.
    size_t valueStart = std::string::npos;
    bool inGeneral = false;
    // Stops at the first match, so a later line with the same name stays untouched.
    for (size_t lineStart = 0; lineStart < text.size() && valueStart == std::string::npos;) {
        size_t lineEnd = text.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        size_t at = LineContentStart(text, lineStart, lineEnd);
        if (at < lineEnd && text[at] == '[') {
            size_t close = text.find(']', at);
            // "[general]" has nine characters with the closing bracket at offset 8, so "[ General
            // ]" doesn't match. Any other header switches the flag off again.
            inGeneral = close != std::string::npos && close < lineEnd && close - at == 8 &&
                        _strnicmp(text.c_str() + at, "[general]", 9) == 0;
        } else if (inGeneral && at < lineEnd && text[at] != ';' &&
                   _strnicmp(text.c_str() + at, name.c_str(), name.size()) == 0) {
            // The name must be followed by "=", with blanks allowed between. For "Server", the
            // line "ServerList=x" fails at "L", while "Server = a" matches, and the value starts
            // right after "=", so the blank before "a" is replaced too.
            size_t after = at + name.size();
            while (after < lineEnd && (text[after] == ' ' || text[after] == '\t'))
                ++after;
            if (after < lineEnd && text[after] == '=')
                valueStart = after + 1;
        }
        lineStart = lineEnd;
        while (lineStart < text.size() && (text[lineStart] == '\r' || text[lineStart] == '\n'))
            ++lineStart;
    }

    if (valueStart != std::string::npos) {
        // The old value runs to the first control character or the end of the file; the line break stays.
        size_t valueEnd = valueStart;
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // end the value early. A tab is below 0x20 and does end it.
        while (valueEnd < text.size() && static_cast<unsigned char>(text[valueEnd]) >= 0x20)
            ++valueEnd;
        std::string updated = text.substr(0, valueStart) + value + text.substr(valueEnd);
        DWORD written = 0;
        // The read left the pointer at the end. It has to go back to 0 before SetEndOfFile, which
        // cuts the file at the pointer; otherwise the old text would stay, with the new text after
        // it.
        if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
            Log("Warning: can't set file pointer to FILE_BEGIN; file: " + path +
                ", error code: " + Code(GetLastError()));
        } else if (!SetEndOfFile(file)) {
            Log("Warning: can't truncate file: " + path + ", error code: " + Code(GetLastError()));
        } else if (!WriteFile(file, updated.data(), static_cast<DWORD>(updated.size()), &written, nullptr)) {
            Log("Warning: can't write to file: " + path + ", error code: " + Code(GetLastError()));
        }
    } else {
        // An option is only read back from a [General] section, so a missing one gets a section of that name.
        std::string line = "\r\n[General]\r\n" + name + "=" + value + "\r\n";
        DWORD written = 0;
        // The appended text opens with a line break, so a last line without one doesn't run into
        // the section header.
        if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
            Log("Warning: searched variable not found, appending failed; " + path + ", variable: " + name +
                ", error code: " + Code(GetLastError()));
        } else if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
            Log("Warning: can't write variable into file " + path + ", error code: " + Code(GetLastError()));
        }
    }
    CloseHandle(file);
}

// The first character of the option's storage picks the writer: "@" a plain file, "#" the
// registry, "<" a variables file. An option with no storage, or with another first character, is
// not written back.
void CUpdaterEngine::StoreOption(const char* name, const std::string& value) {
    std::string storage = m_tool.GetOptionStorage(name);
    if (storage.empty())
        return;
    switch (storage[0]) {
        case '@':
            WriteFileStorage(storage, value);
            break;
        case '#':
            WriteRegistryStorage(storage, value);
            break;
        case '<':
            WriteVariablesFileStorage(storage, name, value);
            break;
        default:
            break;
    }
}

// Replaces the first %NAME% with the variable's value and a backslash: if PUBLIC_APPDATA is
// C:\Data, "%PUBLIC_APPDATA%Prod\ToolsVersion.dat" becomes "C:\Data\Prod\ToolsVersion.dat". A lone
// "%" or a variable without a value leaves the path as it is.
void CUpdaterEngine::ExpandVariable(std::string& path) {
    size_t first = path.find('%');
    size_t second = first == std::string::npos ? std::string::npos : path.find('%', first + 1);
    if (second == std::string::npos)
        return;
    std::string value = m_tool.GetVariable(path.substr(first + 1, second - first - 1));
    if (value.empty())
        return;
    path.replace(first, second - first + 1, value + "\\");
}

// Returns the stored list of tool codes. An empty result, as with a file that can't be opened,
// makes DownloadModules treat every tool as not installed.
std::string CUpdaterEngine::ReadToolsVersion() {
    std::string storage = m_tool.GetOption("MultimoduleStorage");
    if (storage.empty()) {
        storage = ".@%PUBLIC_APPDATA%" + m_tool.GetOption("ProductName") + "\\ToolsVersion.dat";
        // The default is put back into the option so that WriteToolsVersion later writes to the
        // place this was read from.
        m_tool.SetOption("MultimoduleStorage", storage, "");
    }
    // The option has one extra character in front, "." in the default; what follows it starts with
    // "@" or "#" like the other storages.
    storage.erase(0, 1);
    if (!storage.empty() && storage[0] == '@') {
        std::string path = storage.substr(1);
        ExpandVariable(path);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::string();
        DWORD size = GetFileSize(file, nullptr);
        std::string text;
        if (size != INVALID_FILE_SIZE) {
            std::vector<char> buffer(size);
            DWORD read = 0;
            if (size == 0 || ReadFile(file, buffer.data(), size, &read, nullptr))
                text.assign(buffer.data(), read);
        }
        CloseHandle(file);
        return text;
    }
    if (!storage.empty() && storage[0] == '#') {
        std::string value = storage, designation;
        return m_tool.ReadRegistryReference("MultimoduleStorage", value, designation) ? value : std::string();
    }
    return std::string();
}

// Relies on ReadToolsVersion having run first, as it does in DownloadModules: that call fills in
// the default storage, and with the option empty nothing is written.
void CUpdaterEngine::WriteToolsVersion(const std::string& text) {
    std::string storage = m_tool.GetOption("MultimoduleStorage");
    if (storage.empty())
        return;
    storage.erase(0, 1);
    if (!storage.empty() && storage[0] == '@') {
        // The "@" is still in front here. The expansion changes only the %NAME% part, and
        // WriteFileStorage takes the "@" off, so the path comes out the same as in
        // ReadToolsVersion.
        ExpandVariable(storage);
        WriteFileStorage(storage, text);
    } else if (!storage.empty() && storage[0] == '#') {
        WriteRegistryStorage(storage, text);
    }
}

}  // namespace UpdateEngine
