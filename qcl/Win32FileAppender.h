// The class library's log4cplus appender: appends each event to a file, opening and closing the file for
// every event, so no file stays locked between events and a deleted log comes back with the next event.
#pragma once

#include <windows.h>

#include <string>

#include "qcl/Log.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/appender.h>
#pragma pop_macro("UNICODE")

class CWin32FileAppender : public log4cplus::Appender {
public:
    explicit CWin32FileAppender(const std::wstring& fileName);
    ~CWin32FileAppender() override;

    // Marks the appender closed; there is no open file to close.
    void close() override;

protected:
    // Called by the base under the appender's lock.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    std::wstring m_fileName;
    bool m_private = false;  // the file's mode and group are set (once per appender, and on each new file)
};
