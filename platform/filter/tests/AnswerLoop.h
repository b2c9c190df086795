// The consumer's side of a filter connection, for the tests and their stand-in service: one posted
// buffer, each request answered by a judge and the buffer posted again.
#pragma once

#include <QscLib.h>
#include <telvar/Utf16.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace FilterTest {

// The verdict for a request: its NT path and the message (for its kind and object).
using Judge = std::function<BYTE(const std::wstring& path, const BYTE* message)>;

// Whether a name (the last part of the path) starts with "bad".
inline bool NamedBad(const std::wstring& path) {
    return path.substr(path.rfind(L'\\') + 1).rfind(L"bad", 0) == 0;
}

// Answers until the port closes (true), or no request came for `idleMs`, or `totalMs` passed (false).
inline bool AnswerRequests(DWORD handle, HANDLE port, BYTE* buffer, DWORD idleMs, const Judge& judge,
                           ULONGLONG totalMs = 300000) {
    QscLib_ThreadReg(handle, 0);
    QscLib_FileGetMessageAsync(handle, buffer);
    bool closed = false;
    const ULONGLONG until = GetTickCount64() + totalMs;
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(idleMs, until - now));
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, wait)) {
            closed = GetLastError() != WAIT_TIMEOUT;
            break;
        }
        auto* message = static_cast<BYTE*>(QscLib_FileMessageFromOverlapped(overlapped));
        if (!message)
            continue;
        std::wstring path = Platform::DecodeUtf16LE(message + QSC_MESSAGE_PATH_OFFSET,
                                                    QSC_MESSAGE_SIZE - QSC_MESSAGE_PATH_OFFSET, true);
        QscLib_FileReplyMessage(handle, message, judge(path, message));
        std::memset(message, 0, sizeof(OVERLAPPED));
        QscLib_FileGetMessageAsync(handle, message);
    }
    QscLib_ThreadUnReg(handle, 0);
    return closed;
}

}  // namespace FilterTest
