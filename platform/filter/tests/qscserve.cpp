// Stands in for the service in the filter watchdog's tests: one connection whose consumer denies files
// whose names start with "bad" and lets every other file through. It tells "ready" on its standard
// output once attached, then runs until it is killed.
#include <QscLib.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AnswerLoop.h"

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
        // Serves until its test stops or kills it; a stand-in left behind ends by itself after ten minutes.
        FilterTest::AnswerRequests(
            handle, port, buffer.data(), INFINITE,
            [](const std::wstring& path, const BYTE*) {
                return BYTE(FilterTest::NamedBad(path) ? QSC_VERDICT_INFECTED : QSC_VERDICT_CLEAN);
            },
            600000);
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    worker.join();
    return 0;
}
