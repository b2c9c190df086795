// reg: reads and writes the registry from the command line, as Windows' reg.exe does, so that a person
// can set the values the services read:
//     reg query KEY [/v NAME | /ve] [/s]
//     reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//     reg delete KEY [/v NAME | /ve | /va] [/f]
// KEY starts with HKLM, HKCU, HKCR, HKU or HKCC (or their long names). TYPE is REG_SZ (the default),
// REG_EXPAND_SZ, REG_MULTI_SZ (items split at "\0" or at SEPARATOR), REG_DWORD, REG_QWORD, REG_BINARY
// (hexadecimal digits) or REG_NONE. Exit code 0 on success, 1 on failure with "ERROR: ..." on stderr.
#include <windows.h>

#include <telvar/Utf16.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

struct Root {
    const wchar_t* shortName;
    const wchar_t* longName;
    HKEY key;
};

// Either spelling is accepted in any case, and output shows the long one.
const Root kRoots[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct Type {
    const wchar_t* name;
    DWORD type;
};

// Read in both directions: add turns the name given with /t into a number, and TypeName turns a
// stored number back into a name.
const Type kTypes[] = {
    {L"REG_SZ", REG_SZ},       {L"REG_EXPAND_SZ", REG_EXPAND_SZ}, {L"REG_MULTI_SZ", REG_MULTI_SZ},
    {L"REG_DWORD", REG_DWORD}, {L"REG_QWORD", REG_QWORD},         {L"REG_BINARY", REG_BINARY},
    {L"REG_NONE", REG_NONE},
};

// Returns the exit code 1, so that main can report an error and leave in one statement.
int Fail(const std::wstring& text) {
    std::fprintf(stderr, "ERROR: %s\n", Platform::WideToUtf8(text).c_str());
    return 1;
}

// Two frequent codes get a sentence of their own; others show their number, so 87 gives "The
// operation failed (error 87)."
int FailWith(LSTATUS status) {
    if (status == ERROR_FILE_NOT_FOUND)
        return Fail(L"The system was unable to find the specified registry key or value.");
    if (status == ERROR_ACCESS_DENIED)
        return Fail(L"Access is denied.");
    return Fail(L"The operation failed (error " + std::to_wstring(status) + L").");
}

bool Same(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

// Splits "HKLM\Software\X" into its root and the rest.
bool SplitKey(const std::wstring& text, HKEY& root, std::wstring& rootName, std::wstring& path) {
    // "hklm\Software\X" gives HKEY_LOCAL_MACHINE, the long root name and the path "Software\X".
    // Without a backslash the whole text is the root and the path is empty, which stands for the
    // root key itself.
    const size_t cut = text.find(L'\\');
    const std::wstring first = text.substr(0, cut);
    path = cut == std::wstring::npos ? std::wstring() : text.substr(cut + 1);
    for (const Root& r : kRoots) {
        if (Same(first, r.shortName) || Same(first, r.longName)) {
            root = r.key;
            rootName = r.longName;
            return true;
        }
    }
    return false;
}

std::wstring TypeName(DWORD type) {
    for (const Type& t : kTypes)
        if (t.type == type)
            return t.name;
    // A stored type outside the table can still be listed: type 5 shows as REG_UNKNOWN(5).
    return L"REG_UNKNOWN(" + std::to_wstring(type) + L")";
}

std::wstring Hex(const BYTE* data, DWORD size) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (DWORD i = 0; i < size; ++i) {
        // High half first, so the byte 0x1F gives "1F".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The value's data as reg.exe shows it.
std::wstring Shown(DWORD type, const std::vector<BYTE>& data) {
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    const size_t chars = data.size() / sizeof(wchar_t);
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // Stored strings need not end in a terminator, so the search for one is bounded by the
            // data's length.
            return std::wstring(text, wcsnlen(text, chars));
        case REG_MULTI_SZ: {
            std::wstring out;
            // Items end at a terminator and the list ends at an empty item or at the end of the
            // data. The characters a, 0, b, 0, 0 are shown as a\0b, the form that add splits again
            // by default.
            for (size_t i = 0; i < chars && text[i];) {
                const size_t length = wcsnlen(text + i, chars - i);
                if (!out.empty())
                    out += L"\\0";
                out.append(text + i, length);
                i += length + 1;
            }
            return out;
        }
        case REG_DWORD:
            // The number is read only when the data has exactly the type's size. Other lengths
            // leave the switch and are shown as hexadecimal bytes.
            if (data.size() == 4) {
                wchar_t buffer[16];
                std::swprintf(buffer, 16, L"0x%x", *reinterpret_cast<const DWORD*>(data.data()));
                return buffer;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                wchar_t buffer[24];
                std::swprintf(buffer, 24, L"0x%llx",
                              *reinterpret_cast<const unsigned long long*>(data.data()));
                return buffer;
            }
            break;
        default:
            break;
    }
    return Hex(data.data(), static_cast<DWORD>(data.size()));
}

void ShowValue(const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    // The empty name is the key's default value, the one /ve selects.
    std::wstring line = L"    " + (name.empty() ? std::wstring(L"(Default)") : name) + L"    " +
                        TypeName(type) + L"    " + Shown(type, data);
    std::printf("%s\n", Platform::WideToUtf8(line).c_str());
}

// Prints the key's values (and with `recurse` its subkeys'), as reg.exe lays them out.
LSTATUS ShowKey(HKEY key, const std::wstring& fullName, const std::wstring* onlyValue, bool recurse) {
    // For a single value the heading waits until the value has been read, so a missing value
    // produces just the error and no stray key name.
    if (!onlyValue)
        std::printf("\n%s\n", Platform::WideToUtf8(fullName).c_str());
    if (onlyValue) {
        DWORD type = 0, size = 0;
        // The first call, with no buffer, asks only for the size; the second fetches the data and
        // sets size to what was really written, to which the vector is then cut.
        LSTATUS status = RegQueryValueExW(key, onlyValue->c_str(), nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        std::vector<BYTE> data(size);
        status = RegQueryValueExW(key, onlyValue->c_str(), nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS)
            return status;
        data.resize(size);
        std::printf("\n%s\n", Platform::WideToUtf8(fullName).c_str());
        ShowValue(*onlyValue, type, data);
        std::printf("\n");
        return ERROR_SUCCESS;
    }
    for (DWORD i = 0;; ++i) {
        // Registry value names have at most 16383 characters, so this holds the longest with its
        // terminator.
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        LSTATUS status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        std::vector<BYTE> data(size);
        // The sizing call replaced the capacity with the length of the name, so it must be set
        // again or the second call would see too small a buffer.
        nameLength = 16384;
        status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS)
            return status;
        data.resize(size);
        ShowValue(std::wstring(name, nameLength), type, data);
    }
    std::printf("\n");
    for (DWORD i = 0;; ++i) {
        // Registry key names have at most 255 characters, plus the terminator.
        wchar_t name[256];
        DWORD nameLength = 256;
        LSTATUS status = RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        const std::wstring child = fullName + L"\\" + std::wstring(name, nameLength);
        // Without /s a subkey is only named. With /s its name is left to the nested ShowKey, which
        // prints it as the heading of its own values.
        if (!recurse) {
            std::printf("%s\n", Platform::WideToUtf8(child).c_str());
            continue;
        }
        HKEY sub = nullptr;
        status = RegOpenKeyExW(key, name, 0, KEY_READ, &sub);
        if (status != ERROR_SUCCESS)
            return status;
        status = ShowKey(sub, child, nullptr, true);
        // Closed before the status is tested, so a failure further down does not leak the handle.
        // A subkey that cannot be opened or read ends the whole listing with its status.
        RegCloseKey(sub);
        if (status != ERROR_SUCCESS)
            return status;
    }
    return ERROR_SUCCESS;
}

// The data of /d as the type stores it; false for data the type cannot hold.
bool Encode(DWORD type, const std::wstring& text, const std::wstring& separator, std::vector<BYTE>& out) {
    auto append = [&out](const void* data, size_t size) {
        const auto* bytes = static_cast<const BYTE*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    out.clear();
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // The terminator is stored as part of the data, so "ab" takes three characters and an
            // empty text takes one.
            append(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
            return true;
        case REG_MULTI_SZ: {
            // The default separator is the two typed characters backslash and 0, not a null
            // character.
            const std::wstring cut = separator.empty() ? std::wstring(L"\\0") : separator;
            // The typed text a\0b has 4 characters: the first item ends at 1, the next starts at 3
            // and ends at 4, and start becomes 6, which ends the loop. Stored are a, 0, b, 0 and
            // the closing 0. An empty text skips the loop and stores only the closing 0.
            for (size_t start = 0; start <= text.size() && !text.empty();) {
                size_t end = text.find(cut, start);
                if (end == std::wstring::npos)
                    end = text.size();
                const std::wstring item = text.substr(start, end - start);
                append(item.c_str(), (item.size() + 1) * sizeof(wchar_t));
                start = end + cut.size();
            }
            const wchar_t nul = 0;
            append(&nul, sizeof(nul));
            return true;
        }
        case REG_DWORD:
        case REG_QWORD: {
            if (text.empty())
                return false;
            wchar_t* end = nullptr;
            // Base 0 lets the prefix choose: "16" and "0x10" are both 16, and "010" is octal 8.
            const unsigned long long value = std::wcstoull(text.c_str(), &end, 0);
            // Text left after the number, as in "12x", is refused, and so is a REG_DWORD value
            // above 32 bits, which the cast below would otherwise cut off silently.
            if (*end || (type == REG_DWORD && value > 0xFFFFFFFFULL))
                return false;
            if (type == REG_DWORD) {
                const DWORD dword = static_cast<DWORD>(value);
                append(&dword, sizeof(dword));
            } else {
                append(&value, sizeof(value));
            }
            return true;
        }
        case REG_BINARY:
        case REG_NONE: {
            // Two digits make one byte, so an odd count cannot be split; this also keeps text[i +
            // 1] within the text. An empty text is accepted and gives no bytes.
            if (text.size() % 2)
                return false;
            for (size_t i = 0; i < text.size(); i += 2) {
                wchar_t pair[3] = {text[i], text[i + 1], 0};
                wchar_t* end = nullptr;
                const unsigned long byte = std::wcstoul(pair, &end, 16);
                // wcstoul alone would also take a leading blank or sign, reading "+5" as 5, so
                // both characters are tested as digits too. "0AFF" gives the bytes 0x0A and 0xFF.
                if (*end || !std::iswxdigit(pair[0]) || !std::iswxdigit(pair[1]))
                    return false;
                out.push_back(static_cast<BYTE>(byte));
            }
            return true;
        }
        default:
            return false;
    }
}

struct Arguments {
    std::wstring operation, key;
    // Null when neither /v nor /ve was given, which main tells apart from the empty name of the
    // default value. After /v it points into valueName, so the structure must stay in place and
    // valueName unchanged while it is used.
    const wchar_t* value = nullptr;  // /v NAME, or L"" for /ve
    std::wstring valueName;
    bool allValues = false;  // /va
    bool recurse = false;    // /s on query
    std::wstring type = L"REG_SZ", data, separator;
    bool dataGiven = false;
};

bool Parse(int argc, char** argv, Arguments& a) {
    if (argc < 3)
        return false;
    a.operation = Platform::Utf8ToWide(argv[1]);
    a.key = Platform::Utf8ToWide(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::wstring option = Platform::Utf8ToWide(argv[i]);
        // Takes the following argument as the option's value and moves i past it, whatever it
        // looks like; false when the command line ends there.
        auto next = [&](std::wstring& into) {
            if (i + 1 >= argc)
                return false;
            into = Platform::Utf8ToWide(argv[++i]);
            return true;
        };
        if (Same(option, L"/v")) {
            if (!next(a.valueName))
                return false;
            a.value = a.valueName.c_str();
        } else if (Same(option, L"/ve")) {
            a.valueName.clear();
            a.value = L"";
        } else if (Same(option, L"/va")) {
            a.allValues = true;
        } else if (Same(option, L"/t")) {
            if (!next(a.type))
                return false;
        } else if (Same(option, L"/d")) {
            if (!next(a.data))
                return false;
            a.dataGiven = true;
        } else if (Same(option, L"/s")) {
            // /s takes a separator for add and is a plain switch otherwise. This works because the
            // operation was read before the options.
            if (Same(a.operation, L"add")) {
                if (!next(a.separator))
                    return false;
            } else {
                a.recurse = true;
            }
        } else if (!Same(option, L"/f")) {
            return false;  // /f: this tool never asks
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!Parse(argc, argv, a))
        return Fail(L"Invalid syntax. Use: reg query|add|delete KEY [/v NAME | /ve] [/t TYPE] [/d DATA]");
    HKEY root = nullptr;
    std::wstring rootName, path;
    if (!SplitKey(a.key, root, rootName, path))
        return Fail(L"Invalid key name: " + a.key);
    // Built from the long root name, so "HKLM\X" is listed as "HKEY_LOCAL_MACHINE\X". An empty
    // path adds no trailing backslash.
    const std::wstring fullName = path.empty() ? rootName : rootName + L"\\" + path;

    if (Same(a.operation, L"query")) {
        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS)
            return FailWith(status);
        // For /ve this is the empty string and its address is passed, while null asks ShowKey for
        // all values. The test must therefore be on a.value, not on an empty name.
        const std::wstring only = a.value ? std::wstring(a.value) : std::wstring();
        status = ShowKey(key, fullName, a.value ? &only : nullptr, a.recurse);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? 0 : FailWith(status);
    }
    if (Same(a.operation, L"add")) {
        DWORD type = REG_NONE;
        bool known = false;
        for (const Type& t : kTypes)
            if (Same(a.type, t.name)) {
                type = t.type;
                known = true;
            }
        // Tested before the key is created, so a mistyped type leaves the registry untouched.
        if (!known)
            return Fail(L"Unknown type: " + a.type);
        HKEY key = nullptr;
        // Opens the key if it exists and creates it otherwise, so add serves for new and existing
        // keys.
        LSTATUS status =
            RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return FailWith(status);
        // Without /v or /ve only the key is made; status still holds the success of creating it.
        if (a.value) {
            std::vector<BYTE> data;
            if (!Encode(type, a.dataGiven ? a.data : std::wstring(), a.separator, data)) {
                RegCloseKey(key);
                return Fail(L"The data does not fit the type " + a.type + L": " + a.data);
            }
            status = RegSetValueExW(key, a.value, 0, type, data.data(), static_cast<DWORD>(data.size()));
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return FailWith(status);
        std::printf("The operation completed successfully.\n");
        return 0;
    }
    if (Same(a.operation, L"delete")) {
        LSTATUS status = ERROR_SUCCESS;
        if (a.value || a.allValues) {
            HKEY key = nullptr;
            status = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
            if (status != ERROR_SUCCESS)
                return FailWith(status);
            // A named value takes precedence, so /v together with /va deletes only that value.
            if (a.value) {
                status = RegDeleteValueW(key, a.value);
            } else {
                for (;;) {
                    wchar_t name[16384];
                    DWORD length = 16384;
                    // Index 0 is asked for each time, because deleting a value moves the others
                    // down; a counting index would skip every second one. The loop ends when the
                    // enumeration yields no more or a deletion fails.
                    if (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                        ERROR_SUCCESS)
                        break;
                    status = RegDeleteValueW(key, name);
                    if (status != ERROR_SUCCESS)
                        break;
                }
            }
            RegCloseKey(key);
        } else {
            // A bare root such as HKLM has no path, and the tree deletion below would then apply
            // to the root's whole contents.
            if (path.empty())
                return Fail(L"A root key cannot be deleted.");
            status = RegDeleteTreeW(root, path.c_str());
            HKEY left = nullptr;
            // After the tree call the key itself may still be there, so it is opened again as a
            // test. If that succeeds, the probe handle is closed and the key, by then without
            // subkeys, is deleted by name.
            if (status == ERROR_SUCCESS &&
                RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &left) == ERROR_SUCCESS) {
                RegCloseKey(left);
                status = RegDeleteKeyW(root, path.c_str());
            }
        }
        if (status != ERROR_SUCCESS)
            return FailWith(status);
        std::printf("The operation completed successfully.\n");
        return 0;
    }
    return Fail(L"Unknown operation: " + a.operation + L" (query, add or delete)");
}
