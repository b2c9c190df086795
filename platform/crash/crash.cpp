// Crash signals as structured exceptions, and the dump writer behind "dbghelp.dll".
//
// Dump file layout (little endian): the 36-byte header {"TLVDUMP1", DWORD version 1, pid, thread id, dump
// type, FILETIME of the dump, DWORD stream count}, then streams {DWORD kind, DWORD byte size, bytes}: 1 the
// EXCEPTION_RECORD, 2 the CONTEXT, 3 the stack {DWORD64 start address, bytes from the stack pointer up}, 4
// the text of /proc/self/maps.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telvar/KernelObjects.h"
#include "telvar/Modules.h"

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kMaxStackBytes = 256 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_signalsInstalled{false};
alignas(16) char g_alternateStack[kAltStackSize];  // the main thread's signal stack, for the whole process
std::atomic<UINT> g_errorMode{0};
// A fault inside the filter itself must not loop back into it.
thread_local bool t_inFilter = false;

// The filter runs on a thread made before any crash: a fault can interrupt code that holds a lock (the
// library loader's, the allocator's) that making a thread would need. The faulting thread hands its
// exception over and waits with plain descriptor reads and writes, which are safe in a signal handler.
int g_reportRequest = -1;  // eventfd: a crash waits in g_reportPointers
int g_reportDone = -1;     // eventfd: the filter's verdict is in g_reportVerdict
EXCEPTION_POINTERS* g_reportPointers = nullptr;
LONG g_reportVerdict = EXCEPTION_CONTINUE_SEARCH;
std::atomic<bool> g_reporterBusy{false};  // one crash at a time goes to the reporter
pid_t g_reporterPid = 0;                  // a forked child has no reporter

void ReporterLoop() {
    t_inFilter = true;  // a fault of the filter here falls through to the default action
    for (;;) {
        uint64_t count = 0;
        if (::read(g_reportRequest, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count)))
            continue;
        LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
        g_reportVerdict = filter ? filter(g_reportPointers) : EXCEPTION_CONTINUE_SEARCH;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(g_reportDone, &one, sizeof(one));
    }
}

void StartReporter() {
    g_reportRequest = ::eventfd(0, EFD_CLOEXEC);
    g_reportDone = ::eventfd(0, EFD_CLOEXEC);
    if (g_reportRequest < 0 || g_reportDone < 0)
        return;
    g_reporterPid = ::getpid();
    std::thread(ReporterLoop).detach();
}

// Runs the filter on the reporter and waits for its verdict; the filter itself when there is none.
LONG RunFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter, EXCEPTION_POINTERS* pointers) {
    bool expected = false;
    if (g_reportRequest < 0 || ::getpid() != g_reporterPid ||
        !g_reporterBusy.compare_exchange_strong(expected, true))
        return filter(pointers);
    g_reportPointers = pointers;
    uint64_t one = 1;
    if (::write(g_reportRequest, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
        g_reporterBusy = false;
        return filter(pointers);
    }
    uint64_t count = 0;
    while (::read(g_reportDone, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count))) {
    }
    LONG verdict = g_reportVerdict;
    g_reporterBusy = false;
    return verdict;
}

DWORD CodeOf(int sig, const siginfo_t* info) {
    switch (sig) {
        case SIGSEGV:
            return EXCEPTION_ACCESS_VIOLATION;
        case SIGBUS:
            return EXCEPTION_IN_PAGE_ERROR;
        case SIGILL:
            return info->si_code == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            switch (info->si_code) {
                case FPE_INTDIV:
                    return EXCEPTION_INT_DIVIDE_BY_ZERO;
                case FPE_INTOVF:
                    return EXCEPTION_INT_OVERFLOW;
                case FPE_FLTDIV:
                    return EXCEPTION_FLT_DIVIDE_BY_ZERO;
                case FPE_FLTOVF:
                    return EXCEPTION_FLT_OVERFLOW;
                case FPE_FLTUND:
                    return EXCEPTION_FLT_UNDERFLOW;
                case FPE_FLTRES:
                    return EXCEPTION_FLT_INEXACT_RESULT;
                default:
                    return EXCEPTION_FLT_INVALID_OPERATION;
            }
        default:
            return STATUS_FATAL_APP_EXIT;
    }
}

void FillContext(const ucontext_t* uc, CONTEXT& context) {
    std::memset(&context, 0, sizeof(context));
    const greg_t* r = uc->uc_mcontext.gregs;
    context.ContextFlags = CONTEXT_FULL;
    context.EFlags = static_cast<DWORD>(r[REG_EFL]);
    context.SegCs = static_cast<WORD>(r[REG_CSGSFS] & 0xFFFF);
    context.SegGs = static_cast<WORD>((r[REG_CSGSFS] >> 16) & 0xFFFF);
    context.SegFs = static_cast<WORD>((r[REG_CSGSFS] >> 32) & 0xFFFF);
    context.Rax = static_cast<DWORD64>(r[REG_RAX]);
    context.Rcx = static_cast<DWORD64>(r[REG_RCX]);
    context.Rdx = static_cast<DWORD64>(r[REG_RDX]);
    context.Rbx = static_cast<DWORD64>(r[REG_RBX]);
    context.Rsp = static_cast<DWORD64>(r[REG_RSP]);
    context.Rbp = static_cast<DWORD64>(r[REG_RBP]);
    context.Rsi = static_cast<DWORD64>(r[REG_RSI]);
    context.Rdi = static_cast<DWORD64>(r[REG_RDI]);
    context.R8 = static_cast<DWORD64>(r[REG_R8]);
    context.R9 = static_cast<DWORD64>(r[REG_R9]);
    context.R10 = static_cast<DWORD64>(r[REG_R10]);
    context.R11 = static_cast<DWORD64>(r[REG_R11]);
    context.R12 = static_cast<DWORD64>(r[REG_R12]);
    context.R13 = static_cast<DWORD64>(r[REG_R13]);
    context.R14 = static_cast<DWORD64>(r[REG_R14]);
    context.R15 = static_cast<DWORD64>(r[REG_R15]);
    context.Rip = static_cast<DWORD64>(r[REG_RIP]);
}

// Lets the signal do what it would have done without a filter.
void FallThrough(int sig, const siginfo_t* info) {
    ::signal(sig, SIG_DFL);
    // A fault comes back when the instruction runs again; a sent signal has to be sent again.
    if (sig == SIGABRT || info->si_code <= 0)
        ::raise(sig);
}

void OnCrashSignal(int sig, siginfo_t* info, void* ucontext) {
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (!filter || t_inFilter) {
        FallThrough(sig, info);
        return;
    }
    t_inFilter = true;
    EXCEPTION_RECORD record{};
    CONTEXT context;
    FillContext(static_cast<const ucontext_t*>(ucontext), context);
    record.ExceptionCode = CodeOf(sig, info);
    record.ExceptionFlags = sig == SIGABRT ? EXCEPTION_NONCONTINUABLE : 0;
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    if (sig == SIGSEGV || sig == SIGBUS) {
        // As on Windows: 0 read, 1 write, 8 execute, then the address that was touched.
        auto address = reinterpret_cast<ULONG_PTR>(info->si_addr);
        ULONG_PTR kind =
            address == context.Rip
                ? 8
                : ((static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0);
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = kind;
        record.ExceptionInformation[1] = address;
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    LONG verdict = RunFilter(filter, &pointers);
    t_inFilter = false;
    if (verdict == EXCEPTION_CONTINUE_EXECUTION)
        return;
    if (verdict == EXCEPTION_EXECUTE_HANDLER)
        ExitProcess(record.ExceptionCode);
    FallThrough(sig, info);
}

void InstallSignals() {
    if (g_signalsInstalled.exchange(true))
        return;
    StartReporter();
    // The installing thread (the program's main thread) can report even a stack overflow.
    stack_t alternate{};
    alternate.ss_sp = g_alternateStack;
    alternate.ss_size = kAltStackSize;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals)
        ::sigaction(sig, &action, nullptr);
}

// Registers of the calling thread; kept apart so getcontext's second return clobbers nothing of the caller.
__attribute__((noinline)) void CaptureContext(CONTEXT& context) {
    ucontext_t here;
    ::getcontext(&here);
    FillContext(&here, context);
}

// The mapping that holds `address`: [start, end) from /proc/self/maps.
bool MappingOf(DWORD64 address, DWORD64& start, DWORD64& end) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &a, &b) == 2 && address >= a && address < b) {
            start = a;
            end = b;
            return true;
        }
    }
    return false;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteStream(int fd, DWORD kind, const void* data, size_t size) {
    DWORD header[2] = {kind, static_cast<DWORD>(size)};
    return WriteAll(fd, header, sizeof(header)) && WriteAll(fd, data, size);
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
    InstallSignals();
    return g_filter.exchange(lpTopLevelExceptionFilter);
}

UINT WINAPI SetErrorMode(UINT uMode) {
    return g_errorMode.exchange(uMode);
}

UINT WINAPI GetErrorMode() {
    return g_errorMode.load();
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString)
        return;
    std::fputs(lpOutputString, stderr);
    std::fflush(stderr);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (!lpOutputString)
        return;
    int size = WideCharToMultiByte(CP_UTF8, 0, lpOutputString, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return;
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, lpOutputString, -1, text.data(), size, nullptr, nullptr);
    OutputDebugStringA(text.c_str());
}

BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
    // Only this process's own memory can be read here.
    if (ProcessId != GetCurrentProcessId() ||
        (hProcess != GetCurrentProcess() && GetProcessId(hProcess) != ProcessId)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto file = Platform::LookupHandle(hFile);
    int fd = file ? file->NativeDescriptor() : -1;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }

    EXCEPTION_RECORD record{};
    CONTEXT context{};
    bool haveException = ExceptionParam && ExceptionParam->ExceptionPointers;
    DWORD threadId = haveException ? ExceptionParam->ThreadId : GetCurrentThreadId();
    if (haveException) {
        if (ExceptionParam->ExceptionPointers->ExceptionRecord)
            record = *ExceptionParam->ExceptionPointers->ExceptionRecord;
        if (ExceptionParam->ExceptionPointers->ContextRecord)
            context = *ExceptionParam->ExceptionPointers->ContextRecord;
    } else {
        // Without an exception the dump shows the calling thread where it stands.
        CaptureContext(context);
    }

    struct {
        char magic[8];
        DWORD version, pid, tid, type;
        FILETIME time;
        DWORD streams;
    } header{};
    static_assert(sizeof(header) == 36, "the dump header is part of the file format");
    std::memcpy(header.magic, "TLVDUMP1", 8);
    header.version = 1;
    header.pid = ProcessId;
    header.tid = threadId;
    header.type = static_cast<DWORD>(DumpType);
    GetSystemTimeAsFileTime(&header.time);
    header.streams = 4;

    // The stack from the stack pointer to the end of its mapping, read so a bad pointer cannot fault.
    std::vector<char> stack;
    DWORD64 start = 0, end = 0;
    if (context.Rsp && MappingOf(context.Rsp, start, end)) {
        size_t size = static_cast<size_t>(std::min<DWORD64>(end - context.Rsp, kMaxStackBytes));
        stack.resize(sizeof(DWORD64) + size);
        std::memcpy(stack.data(), &context.Rsp, sizeof(DWORD64));
        iovec local{stack.data() + sizeof(DWORD64), size};
        iovec remote{reinterpret_cast<void*>(context.Rsp), size};
        ssize_t read = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        stack.resize(sizeof(DWORD64) + (read > 0 ? static_cast<size_t>(read) : 0));
    }
    std::ifstream mapsFile("/proc/self/maps");
    std::stringstream maps;
    maps << mapsFile.rdbuf();
    std::string mapsText = maps.str();

    bool ok = WriteAll(fd, &header, sizeof(header)) && WriteStream(fd, 1, &record, sizeof(record)) &&
              WriteStream(fd, 2, &context, sizeof(context)) &&
              WriteStream(fd, 3, stack.data(), stack.size()) &&
              WriteStream(fd, 4, mapsText.data(), mapsText.size());
    if (!ok) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

namespace {
Platform::CBuiltinExport s_miniDumpWriteDump(L"dbghelp.dll", "MiniDumpWriteDump",
                                             reinterpret_cast<void*>(&MiniDumpWriteDump));
}  // namespace
