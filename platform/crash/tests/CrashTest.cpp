// Crash signals as structured exceptions, and the dump writer reached through "dbghelp.dll". Each crash
// happens in a forked child, which reports what its filter saw through a pipe.
#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "testsupport/TempFolder.h"

namespace {

// What the child's filter saw.
struct Seen {
    DWORD code;
    DWORD parameters;
    // For an access violation the kind of access and the touched address; zero otherwise, because
    // the handler starts from a zeroed record.
    ULONG_PTR information[2];
    DWORD64 rip;
    PVOID address;
};

// Both are set in the child before the crash, so the filter needs nothing from the crashing code.
int g_reportFd = -1;
LONG g_verdict = EXCEPTION_EXECUTE_HANDLER;

// Copies the exception into a flat struct, since the pointers mean nothing in the parent, and
// returns the verdict chosen for this child.
LONG WINAPI RecordingFilter(PEXCEPTION_POINTERS pointers) {
    Seen seen{pointers->ExceptionRecord->ExceptionCode,
              pointers->ExceptionRecord->NumberParameters,
              {pointers->ExceptionRecord->ExceptionInformation[0],
               pointers->ExceptionRecord->ExceptionInformation[1]},
              pointers->ContextRecord->Rip,
              pointers->ExceptionRecord->ExceptionAddress};
    // The struct is far below PIPE_BUF, so it enters the pipe in one piece.
    ssize_t written = ::write(g_reportFd, &seen, sizeof(seen));
    (void)written;
    return g_verdict;
}

// The volatile accesses stop the compiler from dropping a read or write whose result nobody uses.
volatile int* g_null = nullptr;
volatile int g_zero = 0;

struct ChildResult {
    bool reported = false;
    Seen seen{};
    int status = 0;
};

// Forks, installs the filter in the child only and runs `crash` there; the parent collects the
// report and then the wait status. A `crash` that returns ends the child with status 0 and no
// report.
ChildResult CrashInChild(const std::function<void()>& crash, LONG verdict) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        g_reportFd = channel[1];
        g_verdict = verdict;
        SetUnhandledExceptionFilter(RecordingFilter);
        crash();
        ::_exit(0);
    }
    ::close(channel[1]);
    ChildResult result;
    // The parent has closed its own write end, so a child that dies without reporting gives end of
    // file here and not a hang.
    result.reported = ::read(channel[0], &result.seen, sizeof(result.seen)) == sizeof(result.seen);
    ::close(channel[0]);
    ::waitpid(child, &result.status, 0);
    return result;
}

struct SignalCase {
    const char* name;
    std::function<void()> crash;
    DWORD code;
    DWORD parameters;
    ULONG_PTR kind;  // access violations: 0 read, 1 write
};

class CrashSignal : public ::testing::TestWithParam<SignalCase> {};

// EXCEPTION_EXECUTE_HANDLER makes the signal handler call ExitProcess with the exception code,
// which the wait status then shows.
TEST_P(CrashSignal, ReachesTheFilterAsAnExceptionAndEndsWithItsCode) {
    const auto& c = GetParam();
    ChildResult result = CrashInChild(c.crash, EXCEPTION_EXECUTE_HANDLER);
    ASSERT_TRUE(result.reported);
    EXPECT_EQ(result.seen.code, c.code);
    EXPECT_EQ(result.seen.parameters, c.parameters);
    // Only the access violations carry parameters, and their address is 0 because they go through
    // g_null.
    if (c.parameters == 2) {
        EXPECT_EQ(result.seen.information[0], c.kind);
        EXPECT_EQ(result.seen.information[1], 0u);
    }
    EXPECT_EQ(reinterpret_cast<DWORD64>(result.seen.address), result.seen.rip);
    ASSERT_TRUE(WIFEXITED(result.status));
    // An exit status keeps only the low 8 bits: 0xC0000005 arrives as 5.
    EXPECT_EQ(static_cast<DWORD>(WEXITSTATUS(result.status)), c.code & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashSignal,
    ::testing::Values(SignalCase{"NullWrite", [] { *g_null = 1; }, EXCEPTION_ACCESS_VIOLATION, 2, 1},
                      SignalCase{"NullRead", [] { (void)*g_null; }, EXCEPTION_ACCESS_VIOLATION, 2, 0},
                      SignalCase{"DivideByZero", [] { g_zero = 10 / g_zero; }, EXCEPTION_INT_DIVIDE_BY_ZERO,
                                 0, 0},
                      SignalCase{"Abort", [] { ::abort(); }, STATUS_FATAL_APP_EXIT, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With this verdict the handler restores the default action and returns; the faulting write runs
// again and SIGSEGV kills the child, so it ends by signal and not by exit.
TEST(CrashFilter, ContinueSearchLetsTheSignalEndTheProcess) {
    ChildResult result = CrashInChild([] { *g_null = 1; }, EXCEPTION_CONTINUE_SEARCH);
    EXPECT_TRUE(result.reported);
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
}

TEST(CrashFilter, ReplacingReturnsThePreviousFilter) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(RecordingFilter);
    // Putting the earlier filter back both checks the exchange and leaves the test process as it
    // was.
    EXPECT_EQ(SetUnhandledExceptionFilter(previous), RecordingFilter);
    EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX), 0u);
    // The two flags are 1 and 2, so together they read back as 3.
    EXPECT_EQ(GetErrorMode(), 3u);
}

// Reads the dump's streams: kind -> bytes.
std::map<DWORD, std::string> DumpStreams(const std::string& dump, DWORD& pid) {
    std::map<DWORD, std::string> streams;
    if (dump.size() < 36 || dump.compare(0, 8, "TLVDUMP1") != 0)
        return streams;
    // The process id follows the 8-byte magic and the 4-byte version, hence offset 12.
    std::memcpy(&pid, dump.data() + 12, 4);
    size_t at = 36;
    while (at + 8 <= dump.size()) {
        DWORD kind, size;
        std::memcpy(&kind, dump.data() + at, 4);
        std::memcpy(&size, dump.data() + at + 4, 4);
        // A stream cut short ends the walk, so only complete ones are returned.
        if (at + 8 + size > dump.size())
            break;
        streams[kind] = dump.substr(at + 8, size);
        at += 8 + size;
    }
    return streams;
}

// Builds an exception by hand instead of crashing, so the expected code, Rip and stack address are
// known exactly.
TEST(MiniDump, WrittenThroughDbghelpWithRecordRegistersStackAndMap) {
    HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
    ASSERT_NE(dbghelp, nullptr) << GetLastError();
    auto write = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
    ASSERT_NE(write, nullptr);

    TestSupport::TempFolder folder;
    std::string native = (folder.Path() / "test.dmp").string();
    std::wstring path = L"C:" + std::wstring(native.begin(), native.end());
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 1;
    CONTEXT context{};
    volatile char local[64] = {};
    // Rsp points into this test's own frame, so the dumped stack must begin at `local`.
    context.Rsp = reinterpret_cast<DWORD64>(&local[0]);
    context.Rip = 0x1234;
    EXCEPTION_POINTERS pointers{&record, &context};
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), &pointers, FALSE};
    EXPECT_TRUE(
        write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr));
    // Another process cannot be dumped from here.
    EXPECT_FALSE(write(GetCurrentProcess(), GetCurrentProcessId() + 100000, file, MiniDumpNormal, &info,
                       nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
    FreeLibrary(dbghelp);

    DWORD pid = 0;
    auto streams = DumpStreams(TestSupport::ReadFile(folder.Path() / "test.dmp"), pid);
    EXPECT_EQ(pid, GetCurrentProcessId());
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams[1].size(), sizeof(EXCEPTION_RECORD));
    EXPECT_EQ(reinterpret_cast<const EXCEPTION_RECORD*>(streams[1].data())->ExceptionCode,
              EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(reinterpret_cast<const CONTEXT*>(streams[2].data())->Rip, 0x1234u);
    DWORD64 stackStart = 0;
    std::memcpy(&stackStart, streams[3].data(), 8);
    EXPECT_EQ(stackStart, context.Rsp);
    // The stream holds the 8-byte start address and then the stack; more than 64 bytes of it must
    // follow, as the frame and its callers lie above `local`.
    EXPECT_GT(streams[3].size(), 8u + sizeof(local));
    // The kernel gives this name to the main thread's stack in the process map.
    EXPECT_THAT(streams[4], ::testing::HasSubstr("[stack]"));
}

}  // namespace
