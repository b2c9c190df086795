// CTask: the abstract on-demand task, its operations and its ten signals.
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"

// Every signal is raised on the task's own thread; slots run there, in connection order, before the
// task goes on. Tasks never hold their mutex while raising a signal.
class CTask {
public:
    boost::signals2::signal<void()> Started;
    boost::signals2::signal<void(QarvinAV::TaskResult)> Finished;
    boost::signals2::signal<void()> Paused;
    boost::signals2::signal<void()> Resumed;
    boost::signals2::signal<void(double)> ProgressChanged;  // percent, 0 to 100
    boost::signals2::signal<void(const std::wstring&, AvCore::ObjectType)> ObjectProcessing;
    // skipped: the skip list excluded the object
    boost::signals2::signal<void(const std::wstring&, AvCore::ObjectType, bool)> ObjectScanned;
    boost::signals2::signal<void(const AvCore::Threat&)> ThreatFound;
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action)> ActionStarted;
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action, QarvinAV::ActionStatus)>
        ActionPerformed;

    virtual ~CTask() = default;

    // Runs the task on the calling thread; failures come back as the result, never as an exception.
    virtual QarvinAV::TaskResult Run() = 0;
    // Stop, Pause and Resume come from other threads while Run goes on.
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // A TaskState value.
    virtual int32_t GetState() = 0;
    // 0 until a run has ended.
    virtual QarvinAV::TaskResult GetResult() = 0;
};
