#include "tendhost/executor/DelayedExecutor.h"

#include <windows.h>
#include <tlhelp32.h>
#include <userenv.h>

#include <boost/thread/thread.hpp>

#include <ctime>
#include <stdexcept>
#include <vector>

#include "qcl/Handles.h"
#include "qcl/Log.h"
#include "qcl/StringConv.h"

namespace {

log4cplus::Logger Logger() {
    return QCL::Log::Get("main");
}

constexpr DWORD kTickMs = 500;
// READ_CONTROL | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES |
// TOKEN_ADJUST_GROUPS | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID.
constexpr DWORD kTokenAccess = 0x201EB;
constexpr size_t kCommandBuffer = 2048;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

unsigned long FindExplorerProcessId() {
    QCL::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        throw std::runtime_error("CreateToolhelp32Snapshot failed");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
        if (lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0)
            return entry.th32ProcessID;
    return 0;
}

CDelayedExecutor::CDelayedExecutor() : Executor("QCL::Thread::Executor") {
    Start();
}

CDelayedExecutor::~CDelayedExecutor() {
    Stop(true);
}

bool CDelayedExecutor::Add(const std::string& commandLine, int32_t period) {
    // A command that would not fit the creation buffer is refused here, not cut there.
    if (commandLine.size() > kMaxCommandLine) {
        QCL_LOG_ERROR(Logger(), "ExecuteDelayed: command line of " << commandLine.size()
                                                                   << " bytes refused, longer than "
                                                                   << kMaxCommandLine);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue[Now() + static_cast<int64_t>(period)] = commandLine;
    return true;
}

size_t CDelayedExecutor::QueuedCount() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.size();
}

void CDelayedExecutor::Run() {
    for (;;) {
        // The interruption point where a stop ends the thread.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(kTickMs));
        std::string command;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.empty() || Now() < m_queue.begin()->first)
                continue;
            command = m_queue.begin()->second;
            m_queue.erase(m_queue.begin());
        }
        Execute(command);
    }
}

bool CDelayedExecutor::Execute(const std::string& commandLine) {
    try {
        DWORD pid = FindExplorerProcessId();
        if (pid == 0) {
            QCL_LOG_WARN(Logger(), "No user session: command dropped");
            return false;
        }
        QCL::Handle process(OpenProcess(MAXIMUM_ALLOWED, FALSE, pid));
        if (!process)
            throw std::runtime_error("OpenProcess failed");
        HANDLE tokenHandle = nullptr;
        if (!OpenProcessToken(process.Get(), kTokenAccess, &tokenHandle))
            throw std::runtime_error("OpenProcessToken failed");
        QCL::Handle token(tokenHandle);

        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        wchar_t desktop[] = L"winsta0\\default";
        startup.lpDesktop = desktop;
        LPVOID environment = nullptr;
        // Without a block of its own the command gets the service's environment.
        if (!CreateEnvironmentBlock(&environment, token.Get(), TRUE))
            environment = nullptr;
        std::wstring wide = QCL::ToWide(commandLine);
        if (wide.size() >= kCommandBuffer) {
            if (environment)
                DestroyEnvironmentBlock(environment);
            throw std::runtime_error("command line too long");
        }
        std::vector<wchar_t> buffer(kCommandBuffer, L'\0');
        wide.copy(buffer.data(), wide.size());
        PROCESS_INFORMATION info{};
        BOOL started = CreateProcessAsUserW(token.Get(), nullptr, buffer.data(), nullptr, nullptr, FALSE,
                                            environment ? CREATE_UNICODE_ENVIRONMENT : 0, environment,
                                            nullptr, &startup, &info);
        DWORD error = GetLastError();
        if (environment)
            DestroyEnvironmentBlock(environment);
        if (!started) {
            SetLastError(error);
            throw std::runtime_error("CreateProcessAsUser failed");
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        QCL_LOG_INFO(Logger(), "Delayed command started, pid " << info.dwProcessId);
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Logger(), "Delayed command failed: " << e.what() << " (" << GetLastError() << ")");
        return false;
    }
}
