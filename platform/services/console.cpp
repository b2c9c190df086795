// Console control events of a console run: SIGINT, SIGQUIT, SIGHUP and SIGTERM become CTRL_* events that
// the registered handlers see on a thread of their own, as Windows runs them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

// How a process ends when no handler takes a Ctrl+C or Ctrl+Break.
constexpr UINT kControlCExit = 0xC000013A;
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

volatile sig_atomic_t g_signalFd = -1;

void OnSignal(int sig) {
    if (g_signalFd >= 0) {
        char c = static_cast<char>(sig);
        ssize_t w = ::write(g_signalFd, &c, 1);
        (void)w;
    }
}

DWORD EventOf(int sig) {
    switch (sig) {
        case SIGINT:
            return CTRL_C_EVENT;
        case SIGQUIT:
            return CTRL_BREAK_EVENT;
        default:
            return CTRL_CLOSE_EVENT;
    }
}

// Owns the signal plumbing and the thread that runs the handlers; the thread runs while any handler
// is registered and is joined when the last one goes (or at process end).
class CConsoleEvents {
public:
    ~CConsoleEvents() { StopWatcher(); }

    BOOL Change(PHANDLER_ROUTINE handler, bool add) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!handler) {
            m_ignoreCtrlC = add;
            return TRUE;
        }
        if (add) {
            m_handlers.push_back(handler);
            if (!m_watcher.joinable())
                StartWatcher();
            return TRUE;
        }
        auto it = std::find(m_handlers.rbegin(), m_handlers.rend(), handler);
        if (it == m_handlers.rend()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        m_handlers.erase(std::next(it).base());
        if (m_handlers.empty()) {
            lock.unlock();
            StopWatcher();
        }
        return TRUE;
    }

private:
    void StartWatcher() {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0)
            return;
        g_signalFd = m_pipe[1];
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        m_watcher = std::thread([this] { Watch(); });
    }

    void StopWatcher() {
        std::thread watcher;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_watcher.joinable())
                return;
            for (size_t i = 0; i < std::size(kSignals); ++i)
                ::sigaction(kSignals[i], &m_previous[i], nullptr);
            g_signalFd = -1;
            char stop = 0;
            ssize_t w = ::write(m_pipe[1], &stop, 1);
            (void)w;
            watcher = std::move(m_watcher);
        }
        // A handler that removes itself runs on the watcher, which then ends on its own.
        if (watcher.get_id() == std::this_thread::get_id()) {
            watcher.detach();
            return;
        }
        watcher.join();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }

    void Watch() {
        int readFd = m_pipe[0];
        for (;;) {
            char sig = 0;
            ssize_t n = ::read(readFd, &sig, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1 || sig == 0)
                return;
            DWORD event = EventOf(sig);
            std::vector<PHANDLER_ROUTINE> handlers;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (event == CTRL_C_EVENT && m_ignoreCtrlC)
                    continue;
                handlers.assign(m_handlers.rbegin(), m_handlers.rend());
            }
            bool handled = false;
            for (auto handler : handlers) {
                if (handler(event)) {
                    handled = true;
                    break;
                }
            }
            // Unhandled, the default handler ends the process. A handled close event lets the program
            // finish its stop, where Windows would end it a few seconds later.
            if (!handled)
                ExitProcess(event == CTRL_CLOSE_EVENT ? ERROR_PROCESS_ABORTED : kControlCExit);
        }
    }

    std::mutex m_lock;  // guards the handler list, the ignore flag and the watcher's start and stop
    std::vector<PHANDLER_ROUTINE> m_handlers;
    bool m_ignoreCtrlC = false;
    int m_pipe[2] = {-1, -1};
    struct sigaction m_previous[std::size(kSignals)] = {};
    std::thread m_watcher;
};

CConsoleEvents& Events() {
    static CConsoleEvents events;
    return events;
}

}  // namespace

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    return Events().Change(HandlerRoutine, Add != FALSE);
}

BOOL WINAPI GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId) {
    int sig = dwCtrlEvent == CTRL_C_EVENT ? SIGINT : dwCtrlEvent == CTRL_BREAK_EVENT ? SIGQUIT : 0;
    if (!sig || dwProcessGroupId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pid_t group = static_cast<pid_t>(dwProcessGroupId);
    if (::kill(-group, sig) == 0 || (errno == ESRCH && ::kill(group, sig) == 0))
        return TRUE;
    SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return FALSE;
}
