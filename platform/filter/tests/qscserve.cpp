// Stands in for the service in the filter watchdog's tests: one connection whose consumer denies files
// whose names start with "bad" and lets every other file through. It tells "ready" on its standard
// output once attached, then runs until it is killed.
#include <QscLib.h>
#include <telvar/Utf16.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main() {
    DWORD handle = 0;
    if (QscLib_DriverOpen(&handle, 0) < 0)
        return 2;
    HANDLE port =
        CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), nullptr, 0, 1);
    if (!port || QscLib_ScannerAttach(handle) < 0)
        return 3;
    std::vector<BYTE> buffer(QSC_MESSAGE_SIZE, 0);
    std::thread worker([&] {
        QscLib_ThreadReg(handle, 0);
        QscLib_FileGetMessageAsync(handle, buffer.data());
        for (;;) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED overlapped = nullptr;
            if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE))
                return;
            auto* message = static_cast<BYTE*>(QscLib_FileMessageFromOverlapped(overlapped));
            if (!message)
                continue;
            std::wstring path = Platform::DecodeUtf16LE(message + QSC_MESSAGE_PATH_OFFSET,
                                                        QSC_MESSAGE_SIZE - QSC_MESSAGE_PATH_OFFSET, true);
            bool bad = path.substr(path.rfind(L'\\') + 1).rfind(L"bad", 0) == 0;
            QscLib_FileReplyMessage(handle, message, bad ? QSC_VERDICT_INFECTED : QSC_VERDICT_CLEAN);
            std::memset(message, 0, sizeof(OVERLAPPED));
            QscLib_FileGetMessageAsync(handle, message);
        }
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    worker.join();
    return 0;
}
