/*
 * Checks registry calls against hives kept in SQLite files, from type and size rules up to access
 * rights and sharing between processes. Most checks run in this process: they make a key, call the
 * API in its wide or narrow form, and compare status, size and data, sometimes reading the hive
 * file directly as well. For a second process or another user, the program starts itself again
 * with a role in the environment, and the child's exit status names the step that failed. Several
 * tests reuse one product key under HKLM, and some expect exact counts or its absence, so they
 * rely on starting without values left by another test.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "telvar/Utf16.h"
#include "testsupport/TempFolder.h"

namespace {

const wchar_t* const kProductKey = L"Software\\Telvar Fullguard";

// ---- Child processes: this program run again with a role; the role runs before main and ends the process.

int WriteValues(const std::wstring& prefix, int count) {
    // Serves both as a child role and as the body of a thread, so it opens its own handle and
    // reports by return code instead of by test assertions. With prefix "Child" and count 40 it
    // leaves Child0 to Child39, each holding its own index.
    HKEY key = nullptr;
    // Create also opens a key that is already there, so writers that start together need no
    // agreement on who makes it.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr))
        return 10;
    for (int i = 0; i < count; ++i) {
        DWORD v = static_cast<DWORD>(i);
        std::wstring name = prefix + std::to_wstring(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v))
            return 11;
    }
    RegCloseKey(key);
    return 0;
}

int ReadParentValue() {
    // The zeroed buffer ends the text even if the stored value had no terminator, as long as it is
    // shorter than 64 characters.
    WCHAR text[64] = {};
    DWORD cb = sizeof text, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key))
        return 20;
    if (RegQueryValueExW(key, L"FromParent", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb))
        return 21;
    RegCloseKey(key);
    // Type and text share code 22; 20 and 21 tell a failed open from a failed query.
    return type == REG_SZ && std::wstring(text) == L"hello child" ? 0 : 22;
}

// Run as an unprivileged user: HKLM reads work, every way of writing it is refused.
int NonRootMachineAccess() {
    // Root is not held back by file permissions, so the refusals below would prove nothing; 30
    // means the switch of user did not take effect.
    if (::geteuid() == 0)
        return 30;
    HKEY key = nullptr;
    // The machine hive is root's alone: its keys and passwords are not for other users to read.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_ACCESS_DENIED)
        return 31;
    DWORD v = 0, cb = sizeof v;
    // Only success counts as a failure here, whatever the error code. The parent has stored TFound
    // beforehand, so the value does exist.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, L"TFound", RRF_RT_REG_DWORD, nullptr, &v, &cb) ==
        ERROR_SUCCESS)
        return 32;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) != ERROR_ACCESS_DENIED)
        return 34;
    // Asks for no more than KEY_READ on the new key, so it is the creation that must be refused
    // and not a request for write rights.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &key,
                        nullptr) != ERROR_ACCESS_DENIED)
        return 35;
    // Goes straight to the predefined root, with no earlier open that could have refused it, so
    // the set call itself has to answer with access denied.
    if (RegSetValueExW(HKEY_LOCAL_MACHINE, L"X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) !=
        ERROR_ACCESS_DENIED)
        return 36;
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductKey) != ERROR_ACCESS_DENIED)
        return 37;
    return 0;
}

// Unprivileged, with a machine root that has no key store yet: keys are simply absent.
int NonRootEmptyMachine() {
    HKEY key = nullptr;
    // Not found must be kept apart from access denied: a store that does not exist is not the same
    // as one this user may not read.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_FILE_NOT_FOUND)
        return 40;
    // Starts at 99 so that a call that succeeds without filling in the count is caught.
    DWORD count = 99;
    if (RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) ||
        count != 0)
        return 41;
    return 0;
}

// The result becomes the exit status. Each role has its own range of tens, 99 is an unknown role,
// and Spawn uses 97 and 98 for failures before the role starts.
int RunChildRole(const std::string& role) {
    // The parent has to set REGISTRY_PREFIX along with this role. The 40 is tied to the tests that
    // look for Child39 and for 8 * 40 values.
    if (role == "write")
        return WriteValues(Platform::Utf8ToWide(std::getenv("REGISTRY_PREFIX")), 40);
    if (role == "read")
        return ReadParentValue();
    if (role == "nonroot")
        return NonRootMachineAccess();
    if (role == "nonroot-empty")
        return NonRootEmptyMachine();
    return 99;
}

// The static object below is built before main, so a child never reaches the test runner. Roles
// may use kProductKey this early because it is a constant pointer to a literal and needs no
// run-time initialization.
struct ChildRole {
    ChildRole() {
        // Without the variable this is a normal test run. With it, _exit ends the process at once,
        // skipping static destructors and exit handlers.
        if (const char* role = std::getenv("TELVAR_REGISTRY_CHILD"))
            ::_exit(RunChildRole(role));
    }
} s_childRole;

// Describes one child to start; env is added to the inherited environment and replaces variables
// of the same name.
struct Child {
    std::string role;
    std::map<std::string, std::string> env;
    // Needs a parent running as root, since only then can the child change its user and group.
    bool unprivileged = false;
};

// Returns at once in the parent, which must pass the pid to Wait to collect the result. Start
// children before other threads: setenv runs between fork and execv, and a lock held by another
// thread at the fork would stay locked in the child.
pid_t Spawn(const Child& c) {
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setenv("TELVAR_REGISTRY_CHILD", c.role.c_str(), 1);
    for (const auto& [k, v] : c.env)
        ::setenv(k.c_str(), v.c_str(), 1);
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. Stopping with 98 keeps a role from running with root's rights by mistake.
    if (c.unprivileged && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(98);
    // Names the running program whatever the working directory is. The exec also drops the memory
    // copied by fork, so the child opens the hives itself and does not carry on with the parent's
    // SQLite connection, which must not be used across a fork.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    ::execv(self, argv);
    ::_exit(97);
}

// Folds both ways of ending into one number: an exit status as it is, a signal as 128 plus its
// number, so a crash by signal 11 gives 139. A failed waitpid gives -1, and none of these can pass
// for the 0 of success.
int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunChild(const Child& c) {
    return Wait(Spawn(c));
}

// ---- Helpers

HKEY Create(HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    // The caller owns the handle and must close it. If the call fails, the test is marked failed
    // but goes on with a null key.
    HKEY key = nullptr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_EQ(
        RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition),
        ERROR_SUCCESS);
    return key;
}

std::string Bytes(const void* p, size_t n) {
    // The explicit length keeps embedded zero bytes, which the string cases are full of.
    return std::string(static_cast<const char*>(p), n);
}

std::string WideBytes(const std::wstring& s) {
    // Adds no terminator: L"ab" gives two characters, and a zero is included only if the string
    // itself counts it.
    return Bytes(s.data(), s.size() * sizeof(WCHAR));
}

// What the hive file itself holds for a value: the bytes a Windows hive would have.
std::string StoredBytes(const std::string& file, const std::string& valueName) {
    // Looks past the registry API through a read-only connection of its own. An empty result can
    // mean an empty value, no matching row, or a file that did not open.
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // Matches by value name alone, whatever key holds it, and takes the first row, so the name
        // should occur once in the file.
        sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, valueName.c_str(), -1, SQLITE_TRANSIENT);
        // The blob belongs to the statement and is gone after finalize, so the bytes are copied
        // out before that.
        if (sqlite3_step(st) == SQLITE_ROW)
            out = Bytes(sqlite3_column_blob(st, 0), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        sqlite3_finalize(st);
    }
    // Runs after a failed open too, since SQLite normally hands back a handle even then. The
    // statement must be finalized first, or the close is refused as busy.
    sqlite3_close(db);
    return out;
}

std::string MachineFile() {
    return Platform::RootPath("/var/lib/telvar/registry.db");
}

}  // namespace

// ---- Values

struct ValueCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* label;
    DWORD type;
    std::string callerBytes;  // as a W caller hands them over
    std::string storedBytes;  // as the hive keeps them
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.label;
}

class RegistryValueTypes : public ::testing::TestWithParam<ValueCase> {};

// Writes a value, asks for its size, reads it back and then looks at the file. The caller must get
// back exactly what it passed in, although strings are stored in another width.
TEST_P(RegistryValueTypes, KeepTheirTypeAndBytes) {
    const auto& c = GetParam();
    HKEY key = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(RegSetValueExW(key, L"V", 0, c.type, reinterpret_cast<const BYTE*>(c.callerBytes.data()),
                             static_cast<DWORD>(c.callerBytes.size())),
              ERROR_SUCCESS);
    // 0xFFFF is none of the types under test, so a type that was never written shows up.
    DWORD type = 0xFFFF, cb = 0;
    // A null buffer with a size pointer is a question about size and succeeds. The answer is in
    // the caller's bytes, so the Sz case reports 32 although the file holds 18.
    ASSERT_EQ(RegQueryValueExW(key, L"V", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(cb, c.callerBytes.size());
    std::string back(cb, '\0');
    // The lowercase name must find the value set as "V". cb still holds the size from the query
    // above and now serves as the buffer's capacity, an exact fit.
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, reinterpret_cast<BYTE*>(back.data()), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(back, c.callerBytes);
    EXPECT_EQ(StoredBytes(MachineFile(), "V"), c.storedBytes);
    RegCloseKey(key);
}

// The cases copy these as they lie in memory, so on a little-endian machine the DWORD is 78 56 34
// 12 for the caller and in the file alike.
static const DWORD kDword = 0x12345678;
static const ULONGLONG kQword = 0x1122334455667788ull;

// wchar_t has 4 bytes here while the hive keeps UTF-16. In Sz, 8 characters with the terminator
// are 32 bytes for the caller; the emoji becomes a surrogate pair, giving 9 units or 18 bytes in
// the file. SzWithoutTerminator shows that no terminator is added, 8 bytes becoming 4. The lengths
// are spelled out because the data contains zeros.
INSTANTIATE_TEST_SUITE_P(
    All, RegistryValueTypes,
    ::testing::Values(ValueCase{"Sz", REG_SZ, WideBytes(std::wstring(L"Gr\u00fc\u00dfe \U0001F600", 8)),
                                Bytes("G\0r\0\xfc\0\xdf\0e\0 \0\x3d\xd8\x00\xde\0\0", 18)},
                      ValueCase{"SzWithoutTerminator", REG_SZ, WideBytes(L"ab"), Bytes("a\0b\0", 4)},
                      ValueCase{"ExpandSz", REG_EXPAND_SZ, WideBytes(std::wstring(L"%TEMP%\\x", 9)),
                                Bytes("%\0T\0E\0M\0P\0%\0\\\0x\0\0\0", 18)},
                      ValueCase{"MultiSz", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0bc\0\0", 6)),
                                Bytes("a\0\0\0b\0c\0\0\0\0\0", 12)},
                      ValueCase{"Dword", REG_DWORD, Bytes(&kDword, 4), Bytes(&kDword, 4)},
                      ValueCase{"Qword", REG_QWORD, Bytes(&kQword, 8), Bytes(&kQword, 8)},
                      ValueCase{"Binary", REG_BINARY, Bytes("\x00\x01\xff\x7f\x80", 5),
                                Bytes("\x00\x01\xff\x7f\x80", 5)},
                      ValueCase{"BinaryEmpty", REG_BINARY, std::string(), std::string()},
                      ValueCase{"None", REG_NONE, Bytes("\x05\x06", 2), Bytes("\x05\x06", 2)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RegistryValues, ShortBufferGivesMoreDataAndTheSizeNeeded) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, kProductKey);
    const wchar_t text[] = L"abcdef";
    ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
    // Room for 3 of the 7 characters that "abcdef" takes with its terminator.
    WCHAR small[3];
    DWORD cb = sizeof small, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(small), &cb),
              ERROR_MORE_DATA);
    // The size pointer works both ways: it went in as the room available and comes out as the room
    // needed, even though the call failed.
    EXPECT_EQ(cb, sizeof text);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // The narrow form counts UTF-8 bytes; a 4-byte probe of a longer value is ERROR_MORE_DATA.
    HKEY narrow = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, KEY_READ, &narrow), 0);
    char four[4];
    // Set again before each call, because the previous one left its own answer in cb.
    cb = sizeof four;
    EXPECT_EQ(RegQueryValueExA(narrow, "Text", nullptr, &type, reinterpret_cast<BYTE*>(four), &cb),
              ERROR_MORE_DATA);
    // Six letters and the terminator at one byte each in UTF-8, against 28 bytes for the same text
    // in the wide form.
    EXPECT_EQ(cb, 7u);
    char full[16] = {};
    cb = sizeof full;
    EXPECT_EQ(RegQueryValueExA(narrow, "Text", nullptr, &type, reinterpret_cast<BYTE*>(full), &cb), 0);
    EXPECT_EQ(cb, 7u);
    EXPECT_STREQ(full, "abcdef");
    // Data without a size pointer is refused; a size pointer alone asks for the size.
    EXPECT_EQ(RegQueryValueExA(narrow, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(full), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(narrow);
    RegCloseKey(key);
}

TEST(RegistryValues, NarrowAndWideFormsMeetInUtf16) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Mixed");
    const char utf8[] = "Gr\xc3\xbc\xc3\x9f";
    ASSERT_EQ(RegSetValueExA(key, "Narrow", 0, REG_SZ, reinterpret_cast<const BYTE*>(utf8), sizeof utf8), 0);
    WCHAR wide[16] = {};
    DWORD cb = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, L"Narrow", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &cb), 0);
    // The 7 UTF-8 bytes, terminator included, are 5 characters, as the two non-ASCII letters take
    // two bytes each.
    EXPECT_EQ(cb, 5 * sizeof(WCHAR));
    EXPECT_EQ(std::wstring(wide), L"Gr\u00fc\u00df");

    // The literal adds its own zero after the written one, which makes the double ending a
    // multi-string needs: 9 characters in all.
    const wchar_t multi[] = L"one\0two\0";
    ASSERT_EQ(
        RegSetValueExW(key, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
        0);
    char back[32];
    cb = sizeof back;
    ASSERT_EQ(RegQueryValueExA(key, "Multi", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &cb), 0);
    // Compared by length, so the inner zero and both closing zeros must survive the conversion.
    EXPECT_EQ(std::string(back, cb), std::string("one\0two\0\0", 9));
    // Binary data is never converted.
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2), 0);
    cb = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, L"Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &cb), 0);
    // Still the two bytes that went in; widening them as text would have given more.
    EXPECT_EQ(cb, 2u);
    RegCloseKey(key);
}

TEST(RegistryValues, NamesIgnoreCaseAndKeepTheirFirstSpellingAndPlace) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Names");
    DWORD one = 1, two = 2, three = 3;
    ASSERT_EQ(RegSetValueExW(key, L"Alpha", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0);
    ASSERT_EQ(RegSetValueExW(key, L"beta", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), 0);
    // Overwrites the data of Alpha and must neither add a third name nor move or respell the
    // first.
    ASSERT_EQ(RegSetValueExW(key, L"ALPHA", 0, REG_DWORD, reinterpret_cast<BYTE*>(&three), 4), 0);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4),
              0);  // default value

    std::vector<std::pair<std::wstring, DWORD>> seen;
    for (DWORD i = 0;; ++i) {
        WCHAR name[32];
        // Declared inside the loop because cch goes in as the capacity and comes back as the
        // length without the terminator; carried over, a short name would shrink the room for the
        // next.
        DWORD cch = 32, v = 0, cb = 4;
        LSTATUS s = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
        // The normal way out. On another error the ASSERT below leaves the test, so the loop
        // cannot spin on a failing call.
        if (s == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        EXPECT_EQ(cch, wcslen(name));
        seen.emplace_back(name, v);
    }
    // Values come in the order they were first set, Alpha with the data of the later write and the
    // default value under an empty name.
    std::vector<std::pair<std::wstring, DWORD>> expected{{L"Alpha", 3}, {L"beta", 2}, {L"", 2}};
    EXPECT_EQ(seen, expected);

    WCHAR tiny[3];
    DWORD cch = 3;
    // "Alpha" needs 6 characters with its terminator and only 3 are offered.
    EXPECT_EQ(RegEnumValueW(key, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);
}

TEST(RegistryValues, MissingAndDeletedThingsAnswerTheirCodes) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Software\\Gone");
    DWORD cb = 4, v = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Absent", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L"Absent"), ERROR_FILE_NOT_FOUND);
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Nowhere", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    // A failed open must not leave something in the handle that looks usable.
    EXPECT_EQ(other, nullptr);
    // A leading backslash makes the path malformed, which has a different code from a key that is
    // absent.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software", 0, KEY_READ, &other), ERROR_BAD_PATHNAME);

    ASSERT_EQ(RegSetValueExW(key, L"Here", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
    ASSERT_EQ(RegDeleteValueW(key, L"HERE"), 0);
    EXPECT_EQ(RegQueryValueExW(key, L"Here", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);

    // A handle whose key another handle deleted, and handles that never were.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\gone"), 0);
    // The handle itself is still valid, so the answer is that the key was deleted and not that the
    // handle is bad.
    EXPECT_EQ(RegSetValueExW(key, L"Late", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
    // A handle to a deleted key still has to be closed, and that works exactly once; the second
    // close finds it unknown.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(0x4444), L"x", nullptr, nullptr, nullptr, &cb),
              ERROR_INVALID_HANDLE);
    // Predefined roots are not opened by the caller, so closing one succeeds.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST(RegistryValues, GetValueRestrictsTypesAndTerminatesStrings) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Get");
    DWORD d = 7;
    ASSERT_EQ(RegSetValueExW(key, L"D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), 0);
    // Stores three characters with no terminator on purpose; the checks on text at the end of this
    // test depend on it.
    ASSERT_EQ(RegSetValueExW(key, L"S", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"), 3 * sizeof(WCHAR)),
              0);

    DWORD out = 0, cb = sizeof out, type = 0;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Get", L"D", RRF_RT_DWORD, &type, &out, &cb), 0);
    EXPECT_EQ(out, 7u);
    cb = sizeof out;
    // A type outside the requested set is refused, even though the buffer is large enough.
    EXPECT_EQ(RegGetValueW(key, nullptr, L"D", RRF_RT_REG_SZ, nullptr, &out, &cb), ERROR_UNSUPPORTED_TYPE);

    // Expandable strings come back expanded as REG_SZ unless RRF_NOEXPAND asks for them as stored.
    ::setenv("TELVAR_REG_TEST", "C:\\Base", 1);
    const wchar_t expandable[] = L"%TELVAR_REG_TEST%\\x";
    ASSERT_EQ(RegSetValueExW(key, L"E", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable),
                             sizeof expandable),
              0);
    WCHAR path[64] = {};
    cb = sizeof path;
    // The stored type is REG_EXPAND_SZ, yet asking for REG_SZ matches because the type is judged
    // after expansion.
    EXPECT_EQ(RegGetValueW(key, nullptr, L"E", RRF_RT_REG_SZ, &type, path, &cb), 0);
    EXPECT_STREQ(path, L"C:\\Base\\x");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    cb = sizeof path;
    EXPECT_EQ(RegGetValueW(key, nullptr, L"E", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, path, &cb), 0);
    EXPECT_STREQ(path, expandable);
    // Contradictory without RRF_NOEXPAND: an expanded value is a REG_SZ, so this request could
    // never be met.
    EXPECT_EQ(RegGetValueW(key, nullptr, L"E", RRF_RT_REG_EXPAND_SZ, &type, path, &cb),
              ERROR_INVALID_PARAMETER);

    // Filled with x so that the terminator must really be written: without it the text would read
    // "abcxx".
    WCHAR text[8] = {L'x', L'x', L'x', L'x', L'x'};
    cb = sizeof text;
    EXPECT_EQ(RegGetValueW(key, nullptr, L"S", RRF_RT_REG_SZ, &type, text, &cb), 0);
    EXPECT_EQ(cb, 4 * sizeof(WCHAR));  // the terminator the stored value lacked is added
    EXPECT_STREQ(text, L"abc");
    // Two characters of room for a value that needs four; the size reported includes the
    // terminator to be added, not just the three characters stored.
    cb = 2 * sizeof(WCHAR);
    EXPECT_EQ(RegGetValueW(key, nullptr, L"S", RRF_RT_ANY, nullptr, text, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4 * sizeof(WCHAR));
    RegCloseKey(key);
}

// ---- Keys

TEST(RegistryKeys, CreateMakesEveryLevelAndReportsTheDisposition) {
    DWORD disposition = 0;
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Ward", KEY_ALL_ACCESS,
                      &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // Other letter case and a trailing backslash still name the same key, so nothing new is made.
    key = Create(HKEY_LOCAL_MACHINE, L"system\\currentcontrolset\\SERVICES\\ward\\", KEY_READ, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    HKEY services = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &services), 0);
    WCHAR name[16];
    DWORD cch = 16;
    ASSERT_EQ(RegEnumKeyExW(services, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, L"Ward");  // the spelling it was created with
    RegCloseKey(services);
}

TEST(RegistryKeys, EnumerationIsSortedIgnoringCaseAndInfoCountsIt) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Enum");
    // The handles are closed at once, as the keys stay after them. Mixed case and unsorted order
    // give the enumeration something to sort.
    for (const wchar_t* name : {L"delta", L"Bravo", L"alpha", L"Charlie-long-name"})
        RegCloseKey(Create(key, name));
    const BYTE data[10] = {};
    ASSERT_EQ(RegSetValueExW(key, L"Blob", 0, REG_BINARY, data, sizeof data), 0);
    ASSERT_EQ(
        RegSetValueExW(key, L"Str", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abcdefgh"), 9 * sizeof(WCHAR)),
        0);

    std::vector<std::wstring> names;
    WCHAR name[64];
    DWORD cch = 64;
    // The comma expression resets cch before each call, because the call replaces the capacity
    // with the length of the name found.
    for (DWORD i = 0; cch = 64, RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) == 0;
         ++i)
        names.push_back(name);
    // Sorting by character code would put Bravo and Charlie before alpha. Values, in contrast,
    // keep the order in which they were set.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Bravo", L"Charlie-long-name", L"delta"}));
    cch = 64;
    EXPECT_EQ(RegEnumKeyExW(key, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // Exactly the letters of "alpha", with no room for the terminator, so it is one character
    // short.
    cch = 5;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    DWORD subKeys = 0, maxSub = 0, values = 0, maxValueName = 0, maxValue = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                               &maxValueName, &maxValue, nullptr, &written),
              0);
    EXPECT_EQ(subKeys, 4u);
    // The length of "Charlie-long-name" without a terminator; name lengths count characters, while
    // the largest value is given in bytes.
    EXPECT_EQ(maxSub, 17u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 4u);
    // Str wins over the 10 bytes of Blob, measured in the caller's wide characters and not as
    // stored.
    EXPECT_EQ(maxValue, 9 * sizeof(WCHAR));
    // The high half grows by one about every seven minutes counted from 1601, so zero would mean
    // that no time was filled in.
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(key);
}

TEST(RegistryKeys, DeleteRefusesKeysWithSubkeysAndTreeTakesAll) {
    HKEY top = Create(HKEY_LOCAL_MACHINE, L"Software\\Tree");
    RegCloseKey(Create(top, L"A\\B\\C"));
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExW(top, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
    // A still contains B, and a plain delete does not go into subkeys.
    EXPECT_EQ(RegDeleteKeyW(top, L"A"), ERROR_ACCESS_DENIED);
    // Removes only the last key of the path; A and B remain for the tree delete below.
    EXPECT_EQ(RegDeleteKeyW(top, L"A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(top, L"A\\B\\C"), ERROR_FILE_NOT_FOUND);

    // A null subkey empties the key and keeps it.
    ASSERT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);

    // Gives the tree nested keys again, so deleting it must go below the first level. The handle
    // in top stays open to see its own key disappear.
    RegCloseKey(Create(top, L"X\\Y"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tree"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tree"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);  // never the whole hive
    RegCloseKey(top);
}

TEST(RegistryKeys, HandlesKeepTheRightsTheyWereOpenedWith) {
    // The key must exist first, as the two opens below do not create it.
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Rights"));
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_READ, &reader), 0);
    // KEY_SET_VALUE does not include reading, so this handle may write V but not read it back.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_SET_VALUE, &writer), 0);
    DWORD v = 5, cb = 4;
    EXPECT_EQ(RegSetValueExW(reader, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExW(writer, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(writer, L"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
              ERROR_ACCESS_DENIED);
    // Succeeds only because the writer has stored V just before: rights belong to the handle,
    // while the data is shared through the key.
    EXPECT_EQ(RegQueryValueExW(reader, L"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
              ERROR_SUCCESS);
    HKEY child = nullptr;
    // What counts are the rights of the parent handle; asking for mere KEY_READ on the new key
    // does not help.
    EXPECT_EQ(RegCreateKeyExW(reader, L"Sub", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

TEST(RegistryKeys, VolatileKeysEndWithTheBoot) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    HKEY child = nullptr;
    // A lasting key below a volatile one would outlive its parent, so the combination is refused.
    EXPECT_EQ(RegCreateKeyExW(key, L"Lasting", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &child, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    RegCloseKey(key);
    // The counterpart that must still be there after the pretended restart.
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Lasting"));

    // Pretend the key was made in an earlier boot, then let the hive be opened afresh.
    Platform::ReloadConfiguration();
    std::string file = std::string(std::getenv("XDG_DATA_HOME")) + "/telvar/user-registry.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Volatile keys carry a mark of the boot they were made in, lasting ones have NULL there. The
    // WHERE clause leaves the latter alone; marking them too would make Lasting vanish as well.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET boot = 'earlier' WHERE boot IS NOT NULL", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Volatile", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Lasting", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// ---- Hives

TEST(RegistryHives, EachRootLivesInItsOwnFile) {
    DWORD v = 1;
    HKEY classes = Create(HKEY_CLASSES_ROOT, L".tfq");
    ASSERT_EQ(RegSetValueExW(classes, L"Kind", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
    RegCloseKey(classes);
    HKEY viaMachine = nullptr;
    // HKCR is a view of SOFTWARE\Classes in the machine hive, so a key made through one root opens
    // through the other.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.TFQ", 0, KEY_READ, &viaMachine), 0);
    RegCloseKey(viaMachine);

    HKEY user = Create(HKEY_CURRENT_USER, L"Software\\Telvar Fullguard");
    ASSERT_EQ(RegSetValueExW(user, L"Mine", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
    RegCloseKey(user);
    std::string home = std::getenv("XDG_DATA_HOME");
    EXPECT_TRUE(std::filesystem::exists(home + "/telvar/user-registry.db"));
    EXPECT_TRUE(std::filesystem::exists(MachineFile()));
    // SQLite keeps recent writes in the -wal file and its index in -shm, so these need the same
    // owner-only permissions as the database.
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(
            (std::filesystem::status(MachineFile() + suffix).permissions() & std::filesystem::perms::all),
            std::filesystem::perms(0600))
            << suffix;
    // The product key was made under HKCU only. Finding it here would mean the two roots share a
    // store, or that an earlier test left it behind.
    HKEY machine = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_READ, &machine),
              ERROR_FILE_NOT_FOUND);

    // HKU\<own uid> is the same hive as HKCU; other names have no hive.
    std::wstring own = std::to_wstring(::geteuid()) + L"\\Software\\Telvar Fullguard";
    HKEY viaUsers = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, own.c_str(), 0, KEY_READ, &viaUsers), 0);
    DWORD cb = 4;
    EXPECT_EQ(RegQueryValueExW(viaUsers, L"Mine", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), 0);
    RegCloseKey(viaUsers);
    // Covers a name, a Windows SID, a number too large for a signed 32-bit integer and an ordinary
    // number that is not the user's own.
    for (const wchar_t* missing : {L".DEFAULT", L"S-1-5-18", L"4000000000", L"123456789"})
        EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, missing, 0, KEY_READ, &viaUsers), ERROR_FILE_NOT_FOUND)
            << missing;
}

// ---- Several processes

TEST(RegistryProcesses, AKeyWrittenByOneProcessIsReadByAnother) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, kProductKey);
    const wchar_t text[] = L"hello child";
    ASSERT_EQ(RegSetValueExW(key, L"FromParent", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              0);
    // The parent keeps its handle open meanwhile, so the child must see a write that is already
    // finished without waiting for the key to be closed.
    EXPECT_EQ(RunChild({"read", {}}), 0);

    EXPECT_EQ(RunChild({"write", {{"REGISTRY_PREFIX", "Child"}}}), 0);
    DWORD v = 0, cb = 4;
    // Reads through a handle opened before the child wrote, so it must show changes made by
    // another process later on.
    EXPECT_EQ(RegQueryValueExW(key, L"Child39", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), 0);
    EXPECT_EQ(v, 39u);
    RegCloseKey(key);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, kProductKey));  // the parent holds a connection open meanwhile
    // Children are forked before the threads start, as Spawn requires, and are collected only
    // after the threads are joined, so both kinds of writer can overlap.
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i)
        children.push_back(Spawn({"write", {{"REGISTRY_PREFIX", "W" + std::to_string(i) + "_"}}}));
    // Threads of this process write meanwhile through the one connection they share.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // i is captured by value because the loop moves on while the threads run; failures is shared
    // by reference and therefore atomic.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(
            [i, &failures] { failures += WriteValues(L"T" + std::to_wstring(i) + L"_", 40) != 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    for (pid_t pid : children)
        EXPECT_EQ(Wait(pid), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key), 0);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    // Six children and two threads with 40 values each make 320. The prefixes W0_ to W5_, T0_ and
    // T1_ keep the names apart, so a smaller count means a lost write; the key must have had no
    // values before.
    EXPECT_EQ(values, 8u * 40u);
    RegCloseKey(key);
}

TEST(RegistryProcesses, NonRootNeitherReadsNorWritesTheMachineHive) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    HKEY key = Create(HKEY_LOCAL_MACHINE, kProductKey);
    DWORD one = 1;
    // Makes sure the key and value exist, so the child's refusals come from missing rights and not
    // from missing data.
    ASSERT_EQ(RegSetValueExW(key, L"TFound", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0);
    RegCloseKey(key);
    // The other user must reach the test folder and this program.
    ::chmod(TestSupport::ProcessTempDir().c_str(), 0755);
    if (::access(TestSupport::ProgramDir().c_str(), X_OK) != 0)
        GTEST_SKIP() << "program folder not reachable";

    EXPECT_EQ(RunChild({"nonroot", {}, true}), 0);
    // With the parent's connection gone, the persisted -wal/-shm files let nobody else in either.
    Platform::ReloadConfiguration();
    // The same role runs again because the files are now in another state: no connection of the
    // parent is open that could affect the outcome.
    EXPECT_EQ(RunChild({"nonroot", {}, true}), 0);

    TestSupport::TempFolder empty;
    ::chmod(empty.Path().c_str(), 0755);
    // Points the child at a root without a hive file, where reading must find nothing instead of
    // being denied.
    EXPECT_EQ(RunChild({"nonroot-empty", {{"TELVAR_ROOT", empty.Path().string()}}, true}), 0);
}
