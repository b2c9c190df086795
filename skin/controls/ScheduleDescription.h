// A schedule in one sentence for the user, from the skin's sentences: a printf-style format, or a "#"
// template with named placeholders (%NUMVAL%, %STRVAL%, %STRVAL2%).
#pragma once

#include <afx.h>

#include <string>
#include <variant>
#include <vector>

#include "ScheduleRecord.h"

// The date (short or long form), one space, the time; the date alone when the time cannot be formatted,
// nothing changed when the date cannot.
void FormatSystemTime(const SYSTEMTIME* time, CString& text, bool shortDate);

// printf-style formatting that checks the format first: as many conversions as values, each of the value's
// kind (d i u x X o c for numbers, s S for texts), no '*' or other conversion. False leaves out as it was.
using FormatValue = std::variant<int, std::wstring>;
bool FormatCheckedString(const std::wstring& format, const std::vector<FormatValue>& values,
                         std::wstring& out);

// The sentence of the record's run type, long or short; false (out unchanged) when there is none or it
// does not fit its values. The weekly sentence tries its second value order before it gives up with
// "sttWeekly" in the log.
bool GetScheduleDescription(const ScheduleRecord& record, bool shortForm, CString& out);

// One line appended to "CVSSkinScheduler.log" beside the program; a file that cannot be opened is skipped.
void WriteSchedulerLog(const char* message);
