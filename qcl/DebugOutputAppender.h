// A log4cplus appender that sends each event to the debugger output (OutputDebugString).
#pragma once

#include <windows.h>

#include "qcl/Log.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/appender.h>
#pragma pop_macro("UNICODE")

class CDebugOutputAppender : public log4cplus::Appender {
public:
    CDebugOutputAppender();
    ~CDebugOutputAppender() override;
    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;
};
