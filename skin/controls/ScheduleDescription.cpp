/*
 * Turns a schedule record into a sentence: the run type picks a string id, and the loaded string
 * is filled with the record's numbers, weekday name and next-run date. The values travel as pairs
 * of name and value, so one list serves both kinds of sentence, the "#" template by name and the
 * printf-style one by position after a check of count and kind. The date is taken from nextRun, so
 * CalcScheduleNextRun has to run on the record first.
 */
#include "ScheduleDescription.h"

#include <cwchar>

#include "../engine/ResourceRedirection.h"

namespace {

// Sentence ids by run type, long form first; the short form is 8 on.
UINT SentenceId(DWORD runType, bool shortForm) {
    // The position in this table is the offset of the string id, so its order must follow the
    // string table: SCHEDULE_DAILY is at 3 and gives 10261, or 10269 in the short form.
    static const DWORD kTypes[] = {SCHEDULE_NONE,   SCHEDULE_ONCE,    SCHEDULE_HOURLY,  SCHEDULE_DAILY,
                                   SCHEDULE_WEEKLY, SCHEDULE_MONTHLY, SCHEDULE_VALUE64, SCHEDULE_VALUE128};
    for (UINT i = 0; i < 8; ++i) {
        if (kTypes[i] == runType)
            return 10258 + i + (shortForm ? 8 : 0);
    }
    // The caller reads 0 as a run type without a sentence; a value with two type bits set ends
    // here too.
    return 0;
}

UINT WeekdayNameId(DWORD weekday) {
    // Sunday is weekday 0 but its name has the last id, so 0 gives 10253 and 1 to 6 give 10247 to
    // 10252.
    static const UINT kIds[] = {10253, 10247, 10248, 10249, 10250, 10251, 10252};
    return kIds[weekday > 6 ? 6 : weekday];
}

// A skin string cut to its buffer's length.
bool LoadSentence(UINT id, size_t limit, std::wstring& text) {
    CStringW loaded;
    if (!loaded.LoadString(id))
        return false;
    text.assign(loaded.GetString());
    if (text.size() > limit)
        text.resize(limit);
    return true;
}

struct Named {
    const wchar_t* placeholder;
    FormatValue value;
};

bool Build(const std::wstring& sentence, const std::vector<Named>& values, std::wstring& out) {
    if (!sentence.empty() && sentence[0] == L'#') {
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        for (const Named& v : values) {
            std::wstring text = std::holds_alternative<int>(v.value) ? std::to_wstring(std::get<int>(v.value))
                                                                     : std::get<std::wstring>(v.value);
            pairs.emplace_back(v.placeholder, text);
        }
        // Three pairs at the most: the list is spelt out for the fixed-size interface.
        pairs.resize(3);
        out = FormatNamedString(sentence, {pairs[0], pairs[1], pairs[2]});
        return true;
    }
    std::vector<FormatValue> plain;
    for (const Named& v : values)
        plain.push_back(v.value);
    return FormatCheckedString(sentence, plain, out);
}

}  // namespace

void FormatSystemTime(const SYSTEMTIME* time, CString& text, bool shortDate) {
    WCHAR date[128];
    // The date goes into its own buffer first, so a time that is no valid date, such as the
    // all-zero nextRun, returns before text is touched.
    if (!GetDateFormatW(LOCALE_USER_DEFAULT, shortDate ? DATE_SHORTDATE : DATE_LONGDATE, time, nullptr, date,
                        128))
        return;
    WCHAR clock[64];
    if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, time, nullptr, clock, 64)) {
        text = date;
        return;
    }
    text = CString(date) + L" " + clock;
}

bool FormatCheckedString(const std::wstring& format, const std::vector<FormatValue>& values,
                         std::wstring& out) {
    std::wstring result;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            result += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            result += L'%';
            ++i;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        size_t at = i + 1;
        // The conversion is rebuilt here instead of being passed on as written: "%05ld" becomes
        // "%05d" and "%-10hs" becomes "%-10ls", so swprintf reads exactly the type of argument it
        // is handed.
        std::wstring spec = L"%";
        while (at < format.size() && std::wcschr(L"-+ #0", format[at]))
            spec += format[at++];
        while (at < format.size() && iswdigit(format[at]))
            spec += format[at++];
        if (at < format.size() && format[at] == L'.') {
            spec += format[at++];
            while (at < format.size() && iswdigit(format[at]))
                spec += format[at++];
        }
        while (at < format.size() && std::wcschr(L"hlLI64", format[at]))
            ++at;  // lengths: every number is passed as an int, every text as a wide string
        // Refuses a sentence that stops inside a conversion, such as "50%", and one with more
        // conversions than values.
        if (at >= format.size() || next >= values.size())
            return false;
        wchar_t conversion = format[at];
        const FormatValue& value = values[next++];
        wchar_t piece[1100];
        int written = -1;
        if (std::wcschr(L"diuxXoc", conversion)) {
            if (!std::holds_alternative<int>(value))
                return false;
            spec += conversion;
            written = std::swprintf(piece, 1100, spec.c_str(), std::get<int>(value));
        } else if (conversion == L's' || conversion == L'S') {
            if (!std::holds_alternative<std::wstring>(value))
                return false;
            spec += L"ls";
            written = std::swprintf(piece, 1100, spec.c_str(), std::get<std::wstring>(value).c_str());
        } else {
            // A '*' lands here because neither digit loop takes it; it would make swprintf read
            // one more argument than is passed.
            return false;
        }
        // Output that does not fit the 1100 characters makes swprintf return a negative number.
        if (written < 0)
            return false;
        result.append(piece, static_cast<size_t>(written));
        i = at;
    }
    // A value left over fails as well: "Every %d days" with a number and a date returns false.
    if (next != values.size())
        return false;
    out = std::move(result);
    return true;
}

bool GetScheduleDescription(const ScheduleRecord& record, bool shortForm, CString& out) {
    DWORD type = record.runType;
    CString date;
    if (type != SCHEDULE_NONE && type != SCHEDULE_VALUE64 && type != SCHEDULE_VALUE128)
        FormatSystemTime(&record.nextRun, date, shortForm);
    UINT id = SentenceId(type, shortForm);
    std::wstring sentence;
    if (!id || !LoadSentence(id, 1023, sentence))
        return false;
    if (type == SCHEDULE_NONE) {
        out = sentence.c_str();
        return true;
    }
    std::wstring weekday;
    // A weekday name that cannot be loaded stays empty, and the sentence is still built.
    if (type == SCHEDULE_WEEKLY)
        LoadSentence(WeekdayNameId(record.weekday), 255, weekday);
    Named dateText{L"STRVAL", std::wstring(date.GetString())};
    auto number = [&](DWORD n) { return Named{L"NUMVAL", static_cast<int>(n)}; };
    Named dayName{L"STRVAL2", weekday};
    std::vector<Named> values;
    switch (type) {
        case SCHEDULE_ONCE:
            values = {dateText};
            break;
        case SCHEDULE_HOURLY:
        case SCHEDULE_DAILY:
        case SCHEDULE_MONTHLY: {
            DWORD n = type == SCHEDULE_HOURLY  ? record.hours
                      : type == SCHEDULE_DAILY ? record.days
                                               : record.dayOfMonth;
            // The long sentence takes the number before the date, the short one the date first; a
            // printf-style string in the skin has to keep that order.
            values =
                shortForm ? std::vector<Named>{dateText, number(n)} : std::vector<Named>{number(n), dateText};
            break;
        }
        case SCHEDULE_WEEKLY:
            values = shortForm ? std::vector<Named>{dateText, number(record.weeks), dayName}
                               : std::vector<Named>{number(record.weeks), dayName, dateText};
            break;
        default:
            values = {number(type == SCHEDULE_VALUE64 ? record.value64 : record.value128)};
            break;
    }
    std::wstring built;
    if (Build(sentence, values, built)) {
        out = built.c_str();
        return true;
    }
    // The check by kind is what reveals the other weekly order: a long sentence such as "On %s
    // every %d weeks, next %s" refuses the number as its first value and fits once the day name
    // leads.
    if (type == SCHEDULE_WEEKLY) {
        if (Build(sentence, {dayName, number(record.weeks), dateText}, built)) {
            out = built.c_str();
            return true;
        }
        WriteSchedulerLog("sttWeekly");
        return false;
    }
    // A sentence of the skin that does not fit its values is not formatted blindly.
    char message[64];
    std::snprintf(message, sizeof(message), "Schedule sentence %u does not fit its values", id);
    WriteSchedulerLog(message);
    return false;
}

void WriteSchedulerLog(const char* message) {
    WCHAR program[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A result of MAX_PATH means the path was cut, and its last folder could then be the wrong
    // one.
    if (!n || n >= MAX_PATH)
        return;
    std::wstring path(program, n);
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos)
        cut = path.find_last_of(L'/');
    if (cut == std::wstring::npos)
        return;
    path.resize(cut + 1);
    path += L"CVSSkinScheduler.log";
    // Sharing for reading and writing lets another process keep the log open while a line is
    // added.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string line = std::string(message ? message : "") + "\r\n";
    DWORD done = 0;
    SetFilePointer(file, 0, nullptr, FILE_END);
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
    CloseHandle(file);
}
