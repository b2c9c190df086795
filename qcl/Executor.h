// A worker object that owns one interruptible thread running the virtual Run. Stopping interrupts the
// thread: its sleeps and waits are interruption points. A derived class stops the executor in its own
// destructor, before its members go, and usually starts it at the end of its constructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace QCL::Thread {

class Executor {
public:
    explicit Executor(const std::string& name);
    virtual ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Starts the worker; false while it runs (or after it ended by interruption).
    virtual bool Start();
    // Requests interruption and, with `wait`, joins. Never throws.
    virtual void Stop(bool wait);
    // True when the worker ended within `milliseconds`.
    virtual bool TimedJoin(uint32_t milliseconds);
    virtual void Join();
    virtual bool IsRunning();

    const std::string& GetName() const { return m_name; }

protected:
    virtual void Run() = 0;

private:
    void ThreadProc();
    // The thread object, kept alive by joiners that copied it while Start replaces it.
    std::shared_ptr<boost::thread> CurrentThread();

    std::string m_name;
    bool m_running = false;
    std::shared_ptr<boost::thread> m_thread;
    boost::mutex m_lock;  // guards m_running and m_thread; never held while joining
};

// An Executor whose Run sleeps the first delay, then calls DoWork and sleeps the period, in a loop.
class PeriodicExecutor : public Executor {
public:
    PeriodicExecutor(const std::string& name, uint32_t periodMs, uint32_t firstDelayMs);

protected:
    void Run() override;
    // One pass of the periodic work; a std::exception or anything else it throws is swallowed.
    virtual void DoWork() = 0;

private:
    uint32_t m_period;
    uint32_t m_firstDelay;
};

}  // namespace QCL::Thread
