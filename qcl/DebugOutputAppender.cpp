/*
 * Formats each event with the appender's layout and passes the text to the debugger output.
 */
#include "qcl/DebugOutputAppender.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/layout.h>
#pragma pop_macro("UNICODE")

#include <sstream>

CDebugOutputAppender::CDebugOutputAppender() = default;

CDebugOutputAppender::~CDebugOutputAppender() {
    // log4cplus requires this in the derived destructor, while the virtual close can still be
    // reached.
    destructorImpl();
}

void CDebugOutputAppender::close() {
    closed = true;
}

void CDebugOutputAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    std::ostringstream formatted;
    layout->formatAndAppend(formatted, event);
    OutputDebugStringA(formatted.str().c_str());
}
