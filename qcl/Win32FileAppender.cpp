#include "qcl/Win32FileAppender.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/layout.h>
#pragma pop_macro("UNICODE")

#include <sstream>

#include "telvar/FileOwner.h"
#include "telvar/Pipe.h"
#include "telvar/Utf16.h"

CWin32FileAppender::CWin32FileAppender(const std::wstring& fileName) : m_fileName(fileName) {}

CWin32FileAppender::~CWin32FileAppender() {
    destructorImpl();
}

void CWin32FileAppender::close() {
    closed = true;
}

void CWin32FileAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    HANDLE file =
        CreateFileW(m_fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    // A file that cannot be opened (another writer at this moment) loses the event.
    if (file == INVALID_HANDLE_VALUE)
        return;
    // Logs name mail senders, subjects and files: the service and the administrators read them.
    if (!m_private || GetLastError() != ERROR_ALREADY_EXISTS) {
        const std::wstring admins = Platform::Utf8ToWide(Platform::AdminGroupName());
        m_private = Platform::SetFilePrivateByHandle(file, admins.c_str()) != FALSE;
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    // log4cplus formats narrow text in the system code page already.
    std::ostringstream formatted;
    layout->formatAndAppend(formatted, event);
    std::string text = formatted.str();
    if (!text.empty()) {
        // The layout's line end becomes "\r\n"; a text without one gets it added rather than losing a
        // character.
        if (text.back() == '\n')
            text.pop_back();
        text += "\r\n";
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    CloseHandle(file);
}
