// Logging for the system's components. log4cplus is the narrow build here (its text is std::string in
// the system code page) while the components hold wide text, so every component logs through these
// macros: each operand may be narrow or wide, wide ones are narrowed with QCL::ToNarrow, and the line is
// built only when the logger is enabled for the level.
//
//     QCL_LOG_INFO(QCL::Log::Get("main"), L"Loaded " << path << " (" << count << " files)");
//
// Include this header rather than log4cplus's own: it keeps log4cplus from seeing UNICODE.
#pragma once

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#pragma pop_macro("UNICODE")

#include <sstream>
#include <string>
#include <string_view>

#include "qcl/StringConv.h"

namespace QCL::Log {

// The named logger; valid for the whole run.
log4cplus::Logger Get(const char* name);

// One log line under construction.
class CLine {
public:
    template <class T>
    CLine& operator<<(const T& value) {
        m_text << value;
        return *this;
    }
    CLine& operator<<(const wchar_t* text) {
        return Wide(text ? std::wstring_view(text) : std::wstring_view());
    }
    CLine& operator<<(wchar_t* text) { return *this << static_cast<const wchar_t*>(text); }
    CLine& operator<<(const std::wstring& text) { return Wide(text); }
    CLine& operator<<(std::wstring_view text) { return Wide(text); }
    CLine& operator<<(wchar_t c) { return Wide(std::wstring_view(&c, 1)); }

    std::string Text() const { return m_text.str(); }

private:
    CLine& Wide(std::wstring_view text) {
        m_text << ToNarrow(text);
        return *this;
    }
    std::ostringstream m_text;
};

}  // namespace QCL::Log

#define QCL_LOG(logger, level, expression)                                    \
    do {                                                                      \
        log4cplus::Logger qclLogger_ = (logger);                              \
        if (qclLogger_.isEnabledFor(level)) {                                 \
            QCL::Log::CLine qclLine_;                                         \
            qclLine_ << expression;                                           \
            qclLogger_.forcedLog(level, qclLine_.Text(), __FILE__, __LINE__); \
        }                                                                     \
    } while (false)

#define QCL_LOG_TRACE(logger, expression) QCL_LOG(logger, log4cplus::TRACE_LOG_LEVEL, expression)
#define QCL_LOG_DEBUG(logger, expression) QCL_LOG(logger, log4cplus::DEBUG_LOG_LEVEL, expression)
#define QCL_LOG_INFO(logger, expression) QCL_LOG(logger, log4cplus::INFO_LOG_LEVEL, expression)
#define QCL_LOG_WARN(logger, expression) QCL_LOG(logger, log4cplus::WARN_LOG_LEVEL, expression)
#define QCL_LOG_ERROR(logger, expression) QCL_LOG(logger, log4cplus::ERROR_LOG_LEVEL, expression)
#define QCL_LOG_FATAL(logger, expression) QCL_LOG(logger, log4cplus::FATAL_LOG_LEVEL, expression)
