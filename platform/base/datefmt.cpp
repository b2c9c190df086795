// GetDateFormat and GetTimeFormat: Windows date and time pictures, with en-US names and formats.
#include <windows.h>

#include <telvar/Utf16.h>

#include <string>

namespace {

// Indexed by wDayOfWeek, where 0 is Sunday, so the order is fixed. The short form is the first
// three letters of these names.
const wchar_t* const kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                L"Thursday", L"Friday", L"Saturday"};
// wMonth counts from 1, so users of this table subtract 1 before indexing.
const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                  L"May",       L"June",     L"July",     L"August",
                                  L"September", L"October",  L"November", L"December"};

// A valid time, with its weekday worked out as Windows does (the caller's own weekday is ignored).
bool Normalise(const SYSTEMTIME* in, SYSTEMTIME& out) {
    // A null time means the current local time, which already carries its right weekday.
    if (!in) {
        GetLocalTime(&out);
        return true;
    }
    // The round trip through FILETIME does two jobs. SystemTimeToFileTime rejects impossible dates
    // and times, and the way back fills in the weekday. After success wDayOfWeek and wMonth - 1
    // are therefore valid indexes into the name tables.
    FILETIME file;
    if (!SystemTimeToFileTime(in, &file))
        return false;
    return FileTimeToSystemTime(&file, &out);
}

// Pads with zeros on the left and never cuts: Number(7, 2) gives "07", while Number(123, 2) stays
// "123".
std::wstring Number(int value, size_t digits) {
    std::wstring text = std::to_wstring(value);
    if (text.size() < digits)
        text.insert(0, digits - text.size(), L'0');
    return text;
}

// Runs of one letter are one field; quoted text is literal ('' is a quote).
template <class Field>
std::wstring Picture(const wchar_t* format, Field field) {
    std::wstring out;
    // Each turn consumes either one quoted stretch or one run of equal characters. `field` gets
    // the character, the run length and the output, and answers false for a character it has no
    // meaning for.
    for (const wchar_t* p = format; *p;) {
        if (*p == L'\'') {
            ++p;
            // A quote that is never closed runs to the end of the picture and is not an error.
            while (*p) {
                // The doubled quote must be tested before the closing one, or 'o''clock' would end
                // after the o. As written it yields o'clock.
                if (*p == L'\'' && p[1] == L'\'') {
                    out += L'\'';
                    p += 2;
                } else if (*p == L'\'') {
                    ++p;
                    break;
                } else {
                    out += *p++;
                }
            }
            continue;
        }
        // The count stops at the terminator by itself, because *p is not NUL here and so differs
        // from it.
        size_t run = 1;
        while (p[run] == *p)
            ++run;
        // Separators such as / and : arrive here too. They are refused by the field function and
        // copied with their full run length.
        if (!field(*p, run, out))
            out.append(run, *p);
        p += run;
    }
    return out;
}

// Counts include the terminator: "3/5/2024" has 8 characters and needs 9. Size 0 only asks for
// that count, and a buffer that is too short is left untouched.
int Deliver(const std::wstring& text, LPWSTR buffer, int size) {
    int needed = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // copy writes no terminator, so the next statement adds it.
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return needed;
}

// Runs the wide function into a local buffer and converts its text to UTF-8. The wide text with
// its terminator has to fit the 256 units of that buffer, also when the caller only asks for the
// size.
int Narrowed(int (*wide)(LCID, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int), LCID locale, DWORD flags,
             const SYSTEMTIME* time, LPCSTR format, LPSTR buffer, int size) {
    // The wide function sees only the local buffer, so the caller's own buffer and size have to be
    // checked here.
    if (size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring picture = format ? Platform::Utf8ToWide(format) : std::wstring();
    wchar_t text[256];
    // A null format must stay null: it selects the default picture, while an empty picture would
    // produce empty text.
    if (!wide(locale, flags, time, format ? picture.c_str() : nullptr, text, 256))
        return 0;
    std::string narrow = Platform::WideToUtf8(text);
    // The size is counted in UTF-8 bytes after the conversion, because a literal such as ä in the
    // picture is one wide character but two bytes.
    int needed = static_cast<int>(narrow.size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    narrow.copy(buffer, narrow.size());
    buffer[narrow.size()] = '\0';
    return needed;
}

}  // namespace

int WINAPI GetDateFormatW(LCID, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                          int cchDate) {
    SYSTEMTIME t;
    // A picture of the caller's own excludes both style flags, and the two styles exclude each
    // other. Normalise comes last, and a date it refuses is reported as a bad parameter as well.
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr) ||
        (lpFormat && (dwFlags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
        (dwFlags & DATE_SHORTDATE && dwFlags & DATE_LONGDATE) || !Normalise(lpDate, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const wchar_t* format = lpFormat                    ? lpFormat
                            : (dwFlags & DATE_LONGDATE) ? L"dddd, MMMM d, yyyy"
                                                        : L"M/d/yyyy";
    std::wstring text = Picture(format, [&](wchar_t c, size_t run, std::wstring& out) {
        switch (c) {
            case L'd':
                // For Tuesday 5 March 2024, d gives 5, dd gives 05, ddd gives Tue, and four or
                // more give Tuesday. Months follow the same steps.
                out += run == 1   ? std::to_wstring(t.wDay)
                       : run == 2 ? Number(t.wDay, 2)
                       : run == 3 ? std::wstring(kDays[t.wDayOfWeek], 3)
                                  : std::wstring(kDays[t.wDayOfWeek]);
                return true;
            case L'M':
                out += run == 1   ? std::to_wstring(t.wMonth)
                       : run == 2 ? Number(t.wMonth, 2)
                       : run == 3 ? std::wstring(kMonths[t.wMonth - 1], 3)
                                  : std::wstring(kMonths[t.wMonth - 1]);
                return true;
            case L'y':
                // For the year 2005, y gives 5, yy gives 05, and three or more give 2005.
                out += run == 1   ? std::to_wstring(t.wYear % 100)
                       : run == 2 ? Number(t.wYear % 100, 2)
                                  : Number(t.wYear, 4);
                return true;
            case L'g':
                // A run of any length gives the era once.
                out += L"A.D.";
                return true;
            default:
                return false;
        }
    });
    return Deliver(text, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatW(LCID, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                          int cchTime) {
    SYSTEMTIME t;
    if (cchTime < 0 || (cchTime > 0 && !lpTimeStr) || !Normalise(lpTime, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring format = lpFormat ? lpFormat : L"h:mm:ss tt";
    // The flags trim only the default picture; a picture from the caller is used exactly as given.
    if (!lpFormat) {
        if (dwFlags & TIME_FORCE24HOURFORMAT)
            format = L"H:mm:ss";
        // Dropping the minutes implies dropping the seconds: "h:mm:ss tt" becomes "h:mm tt" here
        // and "h tt" in the next step.
        if (dwFlags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS))
            format.replace(format.find(L":ss"), 3, L"");
        if (dwFlags & TIME_NOMINUTESORSECONDS)
            format.replace(format.find(L":mm"), 3, L"");
        if (dwFlags & TIME_NOTIMEMARKER) {
            size_t marker = format.find(L" tt");
            // The 24-hour picture has no marker, and erase at npos would throw.
            if (marker != std::wstring::npos)
                format.erase(marker, 3);
        }
    }
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    std::wstring text = Picture(format.c_str(), [&](wchar_t c, size_t run, std::wstring& out) {
        switch (c) {
            case L'h':
                out += run == 1 ? std::to_wstring(hour12) : Number(hour12, 2);
                return true;
            case L'H':
                out += run == 1 ? std::to_wstring(t.wHour) : Number(t.wHour, 2);
                return true;
            case L'm':
                out += run == 1 ? std::to_wstring(t.wMinute) : Number(t.wMinute, 2);
                return true;
            case L's':
                out += run == 1 ? std::to_wstring(t.wSecond) : Number(t.wSecond, 2);
                return true;
            case L't':
                // One t gives a single letter, more give both. Hours 0 to 11 are the morning.
                out += run == 1 ? std::wstring(t.wHour < 12 ? L"A" : L"P")
                                : std::wstring(t.wHour < 12 ? L"AM" : L"PM");
                return true;
            default:
                return false;
        }
    });
    return Deliver(text, lpTimeStr, cchTime);
}

int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate) {
    return Narrowed(&GetDateFormatW, Locale, dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime) {
    return Narrowed(&GetTimeFormatW, Locale, dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}
