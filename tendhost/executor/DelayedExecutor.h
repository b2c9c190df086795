// CDelayedExecutor: runs command lines in the logged-on user's session some seconds after a client asked,
// as the user of the session's shell, with that user's environment. One command per due second; the
// queue lives in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qcl/Executor.h"
#include "tendhost/common/UserSession.h"

class CDelayedExecutor : public QCL::Thread::Executor {
public:
    // The longest command line the start takes (the process-creation buffer, its terminator excluded).
    static constexpr size_t kMaxCommandLine = kMaxSessionCommandLine;

    // The worker runs from here on.
    CDelayedExecutor();
    ~CDelayedExecutor() override;

    // Queues `commandLine` for now + `period` seconds; a command due in the same second is replaced.
    // False, with nothing queued, for a command line longer than kMaxCommandLine.
    bool Add(const std::string& commandLine, int32_t period);
    // Runs one command now in the user's session; true when the shell was found and the command started.
    bool Execute(const std::string& commandLine);

    // Commands waiting, for tests and logs.
    size_t QueuedCount();

protected:
    void Run() override;

private:
    std::mutex m_queueLock;                  // guards m_queue; never held while a command starts
    std::map<int64_t, std::string> m_queue;  // due time (seconds since 1970) -> command line
};
