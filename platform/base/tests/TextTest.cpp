/*
 * Pins down the Win32 text, command-line, path and locale calls, with UTF-8 as the narrow encoding
 * and one wchar_t for each code point. The conversions and the locale names are parameterised
 * suites, where a row of values feeds one test body; other tests loop over local tables or check
 * single calls. Before an error code is checked the last error is set to 0, so that an old code
 * cannot satisfy the check. The locale tests change LC_ALL and LANG for the process and clear them
 * afterwards.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <telvar/Utf16.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// One row of the widening suite. A result of 0 means failure: then only `error` is compared,
// otherwise only `expected`.
struct WidenCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string input;
    int length;  // -1 counts the terminator
    int result;
    DWORD error;
    std::wstring expected;
};

class MultiByteToWide : public ::testing::TestWithParam<WidenCase> {};

TEST_P(MultiByteToWide, FollowsTheWin32Contract) {
    const auto& c = GetParam();
    SetLastError(0);
    // A null buffer with size 0 asks for the needed count without writing.
    int needed = MultiByteToWideChar(c.codePage, c.flags, c.input.c_str(), c.length, nullptr, 0);
    EXPECT_EQ(needed, c.result);
    if (c.result == 0) {
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    // The four extra units hold a marker, so a write beyond the announced count shows up below.
    std::vector<WCHAR> out(static_cast<size_t>(needed) + 4, L'#');
    ASSERT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.input.c_str(), c.length, out.data(), needed),
              needed);
    EXPECT_EQ(std::wstring(out.data(), static_cast<size_t>(needed)), c.expected);
    EXPECT_EQ(out[static_cast<size_t>(needed)], L'#') << "wrote past the count";
    // One unit less than needed must fail. Rows that need a single unit are left out, because size
    // 0 would ask for the count instead.
    if (needed > 1) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.input.c_str(), c.length, out.data(), needed - 1),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

// The ANSI and OEM pages behave as UTF-8, but CP_ACP accepts MB_PRECOMPOSED where CP_UTF8 refuses
// it. Bad input fails only with MB_ERR_INVALID_CHARS; otherwise it becomes U+FFFD, once for a
// whole truncated sequence: E2 82 z gives two units. Strings holding a NUL are built with an
// explicit length, and "a\xFF" is split from "b" because b would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiByteToWide,
    ::testing::Values(
        WidenCase{"Ascii", CP_UTF8, 0, "abc", 3, 3, 0, L"abc"},
        WidenCase{"MinusOneCountsTerminator", CP_ACP, 0, "abc", -1, 4, 0, std::wstring(L"abc\0", 4)},
        WidenCase{"TwoByte", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA4x", 3, 2, 0, L"\u00E4x"},
        WidenCase{"AstralIsOneUnit", CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, 1, 0, L"\U0001F600"},
        WidenCase{"AnsiIsUtf8", CP_ACP, MB_PRECOMPOSED, "\xE2\x82\xAC", 3, 1, 0, L"\u20AC"},
        WidenCase{"OemIsUtf8", CP_OEMCP, 0, "\xC3\x9F", 2, 1, 0, L"\u00DF"},
        WidenCase{"InvalidByteRejected", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, 0,
                  ERROR_NO_UNICODE_TRANSLATION, L""},
        WidenCase{"OverlongRejected", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, 0,
                  ERROR_NO_UNICODE_TRANSLATION, L""},
        WidenCase{"EncodedSurrogateRejected", CP_ACP, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, 0,
                  ERROR_NO_UNICODE_TRANSLATION, L""},
        WidenCase{"InvalidReplacedWithoutFlag", CP_UTF8, 0,
                  "a\xFF"
                  "b",
                  3, 3, 0, L"a\uFFFDb"},
        WidenCase{"TruncatedSequenceReplacedOnce", CP_UTF8, 0, "\xE2\x82z", 3, 2, 0, L"\uFFFDz"},
        WidenCase{"Utf8TakesNoCompositionFlag", CP_UTF8, MB_PRECOMPOSED, "a", 1, 0, ERROR_INVALID_FLAGS, L""},
        WidenCase{"ZeroLengthIsInvalid", CP_UTF8, 0, "a", 0, 0, ERROR_INVALID_PARAMETER, L""},
        WidenCase{"UnknownCodePage", 1252, 0, "a", 1, 0, ERROR_INVALID_PARAMETER, L""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same layout for the other direction; `length` counts wide characters and `result` counts
// bytes.
struct NarrowCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::wstring input;
    int length;
    int result;
    DWORD error;
    std::string expected;
};

class WideToMultiByte : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(WideToMultiByte, FollowsTheWin32Contract) {
    const auto& c = GetParam();
    SetLastError(0);
    int needed =
        WideCharToMultiByte(c.codePage, c.flags, c.input.c_str(), c.length, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(needed, c.result);
    if (c.result == 0) {
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    std::string out(static_cast<size_t>(needed), '#');
    ASSERT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.input.c_str(), c.length, out.data(), needed, nullptr,
                                  nullptr),
              needed);
    EXPECT_EQ(out, c.expected);
    SetLastError(0);
    // The rows that succeed need at least three bytes, so needed - 1 never becomes the size query
    // 0.
    EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.input.c_str(), c.length, out.data(), needed - 1,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// A surrogate pair stored in two wchar_t joins into one character: D83D DE00 gives the same four
// bytes as U+1F600 in one unit. A lone surrogate becomes the three bytes EF BF BD, so with the a
// before it the count is 4, unless WC_ERR_INVALID_CHARS makes it an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideToMultiByte,
    ::testing::Values(NarrowCase{"TwoByte", CP_UTF8, 0, L"\u00E4b", 2, 3, 0,
                                 "\xC3\xA4"
                                 "b"},
                      NarrowCase{"MinusOneCountsTerminator", CP_ACP, 0, L"ab", -1, 3, 0,
                                 std::string("ab\0", 3)},
                      NarrowCase{"AstralUnit", CP_UTF8, 0, L"\U0001F600", 1, 4, 0, "\xF0\x9F\x98\x80"},
                      NarrowCase{"SurrogatePairJoins", CP_UTF8, 0,
                                 std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, 2, 4, 0, "\xF0\x9F\x98\x80"},
                      NarrowCase{"LoneSurrogateReplaced", CP_UTF8, 0, std::wstring{L'a', wchar_t(0xD800)}, 2,
                                 4, 0, "a\xEF\xBF\xBD"},
                      NarrowCase{"LoneSurrogateRejected", CP_UTF8, WC_ERR_INVALID_CHARS,
                                 std::wstring{wchar_t(0xDC00)}, 1, 0, ERROR_NO_UNICODE_TRANSLATION, ""},
                      NarrowCase{"Utf8TakesNoOtherFlag", CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, 0,
                                 ERROR_INVALID_FLAGS, ""},
                      NarrowCase{"ZeroLengthIsInvalid", CP_UTF8, 0, L"a", 0, 0, ERROR_INVALID_PARAMETER, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideToMultiByteDefaults, AnsiPageUsesTheDefaultCharForWhatUtf8CannotHold) {
    const wchar_t input[] = {L'a', wchar_t(0xD800), L'b'};
    char out[8] = {};
    BOOL used = FALSE;
    // The lone surrogate is the one character UTF-8 cannot hold, so it alone turns into the star
    // and sets the flag.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, input, 3, out, sizeof out, "*", &used), 3);
    EXPECT_STREQ(out, "a*b");
    EXPECT_TRUE(used);
    // Set to TRUE beforehand, so the check proves that the call clears the flag when nothing was
    // replaced.
    used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ok", 2, out, sizeof out, nullptr, &used), 2);
    EXPECT_FALSE(used);
    // UTF-8 has no default character: asking for one is a parameter error.
    SetLastError(0);
    // The default character is null here; passing the flag pointer is enough to be refused.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, out, sizeof out, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Utf16LE, EncodesSurrogatePairsAndDecodesBack) {
    std::wstring text = L"A\u00E4\U0001F600";
    std::string bytes = Platform::EncodeUtf16LE(text);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00, each written low byte first. The length 8 is needed because the bytes
    // contain NULs.
    EXPECT_EQ(bytes, std::string("A\0\xE4\0\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(Platform::DecodeUtf16LE(bytes.data(), bytes.size()), text);
    // An odd trailing byte is ignored; a NUL unit ends the text only when asked.
    std::string withNul = bytes + std::string("\0\0Z\0\x01", 5);
    EXPECT_EQ(Platform::DecodeUtf16LE(withNul.data(), withNul.size(), true), text);
    // Without the flag the NUL and the Z after it are kept, and only the half unit 01 at the end
    // is dropped.
    EXPECT_EQ(Platform::DecodeUtf16LE(withNul.data(), withNul.size()), text + std::wstring(L"\0Z", 2));
    // A high surrogate followed by an ordinary unit: only the surrogate is replaced, and the x
    // must survive.
    const char lone[] = {'\x00', '\xD8', 'x', '\0'};
    EXPECT_EQ(Platform::DecodeUtf16LE(lone, 4), L"\uFFFDx");
}

TEST(Utf8Helpers, RoundTripAndReplaceInvalidInput) {
    EXPECT_EQ(Platform::Utf8ToWide("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"), L"gr\u00FC\u00DF \U0001F600");
    EXPECT_EQ(Platform::WideToUtf8(L"gr\u00FC\u00DF \U0001F600"), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    EXPECT_EQ(Platform::Utf8ToWide("a\x80z"), L"a\uFFFDz");
    // This helper writes a question mark for a lone surrogate, unlike WideCharToMultiByte with
    // CP_UTF8, which writes U+FFFD.
    EXPECT_EQ(Platform::WideToUtf8(std::wstring{L'a', wchar_t(0xDFFF)}), "a?");
}

struct CompareCase {
    const wchar_t* a;
    const wchar_t* b;
    int ignoringCase;  // sign of lstrcmpiW
    int withCase;      // sign of lstrcmpW
};

// The comparison calls promise only a sign, not a particular number, so results are reduced to -1,
// 0 or 1.
int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

TEST(Compare, FoldsWithUnicodeCaseWhateverTheProcessLocale) {
    std::setlocale(LC_ALL, "C");  // folding must not depend on it
    // Case decides only between texts that are otherwise equal, with lower case first: "a" sorts
    // before "B" although its code is higher. In the last row the first difference, f against F,
    // decides, and the later TXT against txt does not count.
    const CompareCase cases[] = {
        {L"Hello", L"hELLO", 0, 1},
        {L"\u00C4rger", L"\u00E4rger", 0, 1},
        {L"\u03A3\u039F\u03A3", L"\u03C3\u03BF\u03C3", 0, 1},
        {L"a", L"B", -1, -1},
        {L"abc", L"ab", 1, 1},
        {L"", L"", 0, 0},
        {L"file.TXT", L"FILE.txt", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << Platform::WideToUtf8(c.a) << "' vs '" << Platform::WideToUtf8(c.b) << "'");
        EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.ignoringCase);
        EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.ignoringCase);
        // CompareStringW answers 1, 2 or 3 for less, equal and greater, hence the 2 added to the
        // sign. 0 is kept for failure.
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, c.a, -1, c.b, -1), 2 + c.ignoringCase);
        EXPECT_EQ(Sign(lstrcmpW(c.a, c.b)), c.withCase);
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, c.a, -1, c.b, -1), 2 + c.withCase);
    }
    // The lengths limit the comparison to ABC and abc; the differing tails are not looked at.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"ABCdef", 3, L"abcXYZ", 3), CSTR_EQUAL);
    // "PROGRAM files" has exactly 13 characters, so the extra " x" on the other side stays out.
    EXPECT_EQ(_wcsnicmp(L"PROGRAM files", L"program FILES x", 13), 0);
    // The two letters differ in their second UTF-8 byte, so folding must work on characters and
    // not on bytes.
    EXPECT_EQ(_mbsicmp(reinterpret_cast<const unsigned char*>("\xC3\x84rger"),
                       reinterpret_cast<const unsigned char*>("\xC3\xA4RGER")),
              0);
    EXPECT_EQ(_stricmp("Csidl_AppData", "CSIDL_APPDATA"), 0);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, L"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Compare, CharUpperTakesACharacterOrAString) {
    WCHAR text[] = L"stra\u00DFe \u00E9t\u00E9";
    // A string is changed in place and the same pointer comes back.
    EXPECT_EQ(CharUpperW(text), text);
    EXPECT_STREQ(text, L"STRA\u00DFE \u00C9T\u00C9");  // no single upper-case form of sharp s
    // A pointer value small enough to be a single character is taken as that character, and the
    // result comes back in the pointer too.
    EXPECT_EQ(
        reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(L'\u00E4')))),
        static_cast<uintptr_t>(L'\u00C4'));
    EXPECT_STREQ(CharLowerW(text), L"stra\u00DFe \u00E9t\u00E9");
}

TEST(CaseInsensitiveSearch, FindsTheFirstMatchIgnoringCase) {
    const wchar_t* hay = L"C:\\Program Files\\Telvar\\SCAN.exe";
    // "C:\Program Files\" is 17 characters long, so Telvar starts at offset 17, and the extension
    // after SCAN at 28.
    EXPECT_EQ(StrStrIW(hay, L"telvar"), hay + 17);
    EXPECT_EQ(StrStrIW(hay, L".EXE"), hay + 28);
    const wchar_t* umlaut = L"x\u00C4BC";
    EXPECT_EQ(StrStrIW(umlaut, L"\u00E4b"), umlaut + 1);
    EXPECT_EQ(StrStrIW(hay, L"missing"), nullptr);
    EXPECT_EQ(StrStrIW(L"ab", L"abc"), nullptr);
    // An empty search text finds nothing, unlike wcsstr, which would return the start of the text.
    EXPECT_EQ(StrStrIW(hay, L""), nullptr);
    EXPECT_EQ(StrStrIW(nullptr, L"a"), nullptr);
    EXPECT_EQ(StrStrIW(hay, nullptr), nullptr);
}

struct ArgvCase {
    const wchar_t* line;
    std::vector<std::wstring> args;
};

TEST(CommandLineToArgv, SplitsAsTheShellDoes) {
    // The program name follows simpler rules than the arguments. In quotes it ends at the next
    // quote, even after a backslash, and what follows starts a new argument without a space
    // between. Unquoted it ends at white space, and a quote inside it is an ordinary character.
    // Among the arguments, "" is an empty one, and a doubled quote inside quotes gives one literal
    // quote.
    const ArgvCase cases[] = {
        {L"\"C:\\Program Files\\Telvar\\wardhost.exe\" -service \"two words\"",
         {L"C:\\Program Files\\Telvar\\wardhost.exe", L"-service", L"two words"}},
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},                // 2n+1 backslashes: n and a literal quote
        {L"prog \"dir\\\\\" next", {L"prog", L"dir\\", L"next"}},  // 2n backslashes: n, the quote closes
        {L"prog C:\\a\\b\\", {L"prog", L"C:\\a\\b\\"}},            // backslashes without a quote are literal
        {L"prog \"\" x", {L"prog", L"", L"x"}},
        {L"prog \"a\"\"b\" c", {L"prog", L"a\"b", L"c"}},
        {L"prog\ta   b  ", {L"prog", L"a", L"b"}},
        {L"\"C:\\dir\\\"rest", {L"C:\\dir\\", L"rest"}},  // the program name knows no escapes
        {L"x\"y z", {L"x\"y", L"z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(c.line));
        // Starts at -1 so that a call which leaves the count unset is noticed.
        int argc = -1;
        LPWSTR* argv = CommandLineToArgvW(c.line, &argc);
        ASSERT_NE(argv, nullptr);
        ASSERT_EQ(argc, static_cast<int>(c.args.size()));
        for (int i = 0; i < argc; ++i)
            EXPECT_EQ(std::wstring(argv[i]), c.args[static_cast<size_t>(i)]);
        // The array has one more entry than the count, and it is null.
        EXPECT_EQ(argv[argc], nullptr);
        // One LocalFree releases the whole result; the strings are not freed one by one.
        EXPECT_EQ(LocalFree(argv), nullptr);
    }
}

TEST(CommandLineToArgv, EmptyLineNamesTheProgramAndNullCountFails) {
    int argc = 0;
    // An empty line still gives one argument, the full path of the running module, compared below
    // with GetModuleFileNameW.
    LPWSTR* argv = CommandLineToArgvW(L"", &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 1);
    WCHAR self[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH * 4), 0u);
    EXPECT_STREQ(argv[0], self);
    LocalFree(argv);
    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(L"a b", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(PathStrings, UncAndRelativeForms) {
    // Two leading backslashes are not enough for a UNC path: \\?\C:\x names a drive. A single
    // leading backslash or a drive letter makes a path not relative, even in C:x, while the empty
    // path counts as relative.
    const struct {
        const wchar_t* path;
        BOOL unc;
        BOOL relative;
    } cases[] = {
        {L"\\\\server\\share\\x", TRUE, FALSE},
        {L"\\\\?\\UNC\\server\\share", TRUE, FALSE},
        {L"\\\\?\\C:\\x", FALSE, FALSE},
        {L"C:\\x", FALSE, FALSE},
        {L"\\x", FALSE, FALSE},
        {L"x\\y", FALSE, TRUE},
        {L"C:x", FALSE, FALSE},
        {L"", FALSE, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(c.path));
        EXPECT_EQ(PathIsUNCW(c.path), c.unc);
        EXPECT_EQ(PathIsRelativeW(c.path), c.relative);
    }
    EXPECT_FALSE(PathIsUNCW(nullptr));
    EXPECT_TRUE(PathIsUNCA("\\\\srv\\x"));
}

TEST(PathStrings, EditingHelpers) {
    // Each row gives one start path to three independent calls. "C:\" has no last part to remove,
    // so that call answers FALSE and leaves the text alone, and "C:\a" shortens to "C:\" with its
    // backslash kept.
    const struct {
        const wchar_t* start;
        const wchar_t* more;  // for PathAppendW
        const wchar_t* appended;
        const wchar_t* withoutFileSpec;
        BOOL fileSpecRemoved;
        const wchar_t* root;  // "" when PathStripToRootW fails
    } cases[] = {
        {L"C:\\a\\b", L"c.txt", L"C:\\a\\b\\c.txt", L"C:\\a", TRUE, L"C:\\"},
        {L"C:\\a\\", L"\\c", L"C:\\a\\c", L"C:\\a", TRUE, L"C:\\"},
        {L"C:\\a", L"..\\d", L"C:\\d", L"C:\\", TRUE, L"C:\\"},
        {L"C:\\", L"x", L"C:\\x", L"C:\\", FALSE, L"C:\\"},
        {L"\\\\srv\\share\\f", L"g", L"\\\\srv\\share\\f\\g", L"\\\\srv\\share", TRUE, L"\\\\srv\\share"},
        {L"name.txt", L"x", L"name.txt\\x", L"", TRUE, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(c.start));
        WCHAR buffer[MAX_PATH];
        wcscpy(buffer, c.start);
        EXPECT_TRUE(PathAppendW(buffer, c.more));
        EXPECT_STREQ(buffer, c.appended);
        // The calls edit the buffer in place, so it is filled again before each one.
        wcscpy(buffer, c.start);
        EXPECT_EQ(PathRemoveFileSpecW(buffer), c.fileSpecRemoved);
        EXPECT_STREQ(buffer, c.withoutFileSpec);
        wcscpy(buffer, c.start);
        BOOL stripped = PathStripToRootW(buffer);
        // An empty root in the row means that the call must fail; the buffer is not checked then.
        EXPECT_EQ(stripped, *c.root != 0);
        if (stripped) {
            EXPECT_STREQ(buffer, c.root);
        }
    }
    WCHAR buffer[MAX_PATH] = L"C:\\dir";
    // The returned pointer is the new end of the text: "C:\dir\" has 7 characters.
    EXPECT_EQ(PathAddBackslashW(buffer), buffer + 7);
    EXPECT_STREQ(buffer, L"C:\\dir\\");
    EXPECT_EQ(PathAddBackslashW(buffer), buffer + 7);  // already there
    // A second path with a leading backslash keeps only the root of the first, and one with its
    // own drive, as below, replaces it completely.
    EXPECT_EQ(PathCombineW(buffer, L"C:\\a\\b", L"\\root.txt"), buffer);
    EXPECT_STREQ(buffer, L"C:\\root.txt");
    EXPECT_EQ(PathCombineW(buffer, L"C:\\a", L"D:\\b"), buffer);
    EXPECT_STREQ(buffer, L"D:\\b");
    EXPECT_STREQ(PathFindFileNameW(L"C:\\dir\\file.tar.gz"), L"file.tar.gz");
    // Only the last dot counts, and a dot in a folder name does not. Without an extension the
    // result is an empty string, not null.
    EXPECT_STREQ(PathFindExtensionW(L"C:\\dir\\file.tar.gz"), L".gz");
    EXPECT_STREQ(PathFindExtensionW(L"C:\\dir.d\\file"), L"");
    // A result that does not fit MAX_PATH fails and leaves the buffer as it was.
    std::wstring longName(MAX_PATH, L'x');
    wcscpy(buffer, L"C:\\a");
    // The name alone already has MAX_PATH characters, so no room is left for the folder or the
    // terminator.
    EXPECT_FALSE(PathAppendW(buffer, longName.c_str()));
    EXPECT_STREQ(buffer, L"C:\\a");
    char narrow[MAX_PATH] = "C:\\x\\y.dll";
    EXPECT_TRUE(PathRemoveFileSpecA(narrow));
    EXPECT_STREQ(narrow, "C:\\x");
    EXPECT_TRUE(PathAppendA(narrow, "z.dll"));
    EXPECT_STREQ(narrow, "C:\\x\\z.dll");
}

}  // namespace

namespace {

// Null removes the variable, which is a different case from setting it to an empty string.
struct LocaleCase {
    const char* lcAll;
    const char* lang;
    const char* language;
    const char* country;
};

class LocaleNames : public ::testing::TestWithParam<LocaleCase> {
protected:
    // The environment belongs to the whole process, so it is cleared here even when a check has
    // failed, and later tests start without these values.
    void TearDown() override {
        SetEnvironmentVariableW(L"LC_ALL", nullptr);
        SetEnvironmentVariableW(L"LANG", nullptr);
    }
};

void SetOrClear(LPCWSTR name, const char* value) {
    // A null value deletes the variable. The converted string is a temporary that lives until the
    // call has returned.
    SetEnvironmentVariableW(name, value ? Platform::Utf8ToWide(value).c_str() : nullptr);
}

TEST_P(LocaleNames, ComeFromTheEnvironmentsLocale) {
    const auto& c = GetParam();
    SetOrClear(L"LC_ALL", c.lcAll);
    SetOrClear(L"LANG", c.lang);
    char name[100] = {};
    // The count includes the terminator, so a two-letter country gives 3.
    ASSERT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, name, 100),
              static_cast<int>(std::strlen(c.country)) + 1);
    EXPECT_STREQ(name, c.country);
    WCHAR wide[100] = {};
    ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, wide, 100), 0);
    EXPECT_EQ(Platform::WideToUtf8(wide), c.language);
}

// LC_ALL wins over LANG unless it is empty, and the parts after a dot or an @ are dropped. C and
// POSIX mean en and US, even when LANG names another locale, and so does an environment with
// neither variable.
INSTANTIATE_TEST_SUITE_P(Text, LocaleNames,
                         ::testing::Values(LocaleCase{"ja_JP.UTF-8", "de_DE.UTF-8", "ja", "JP"},
                                           LocaleCase{nullptr, "th_TH", "th", "TH"},
                                           LocaleCase{"", "sr_RS@latin", "sr", "RS"},
                                           LocaleCase{"C", nullptr, "en", "US"},
                                           LocaleCase{nullptr, nullptr, "en", "US"},
                                           LocaleCase{"POSIX", "ja_JP", "en", "US"}));

TEST(LocaleInfo, SizesAndRefusesAsWindowsDoes) {
    SetEnvironmentVariableW(L"LC_ALL", L"ja_JP.UTF-8");
    char small[2];
    // The size query for "JP" answers 3, so the two-byte buffer below is one too small.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, nullptr, 0), 3);
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    // The refused request is reported as a flags error, although the buffer is small as well.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x1001, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    char invariant[4];
    // The invariant locale does not follow LC_ALL, which still names Japan here.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_INVARIANT, LOCALE_SISO3166CTRYNAME, invariant, 4), 3);
    EXPECT_STREQ(invariant, "IV");
    // This test has no fixture to tidy up after it, so it removes the variable itself.
    SetEnvironmentVariableW(L"LC_ALL", nullptr);
}

}  // namespace
