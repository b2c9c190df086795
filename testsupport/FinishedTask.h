// A task that reports given threats with given action outcomes and ends, run through a real task
// manager and wrapper, for the listeners that follow finished tasks.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "wardhost/tasks/SimpleTask.h"
#include "wardhost/tasks/TaskManager.h"
#include "wardhost/tasks/TaskWrapper.h"

namespace TaskSupport {

// One reported threat and the status of the action taken on it (No action: none was taken).
struct Outcome {
    AvCore::Threat threat;
    QarvinAV::ActionStatus status = QarvinAV::StatusNoAction;
};

inline AvCore::Threat FileThreat(uint32_t id, const std::wstring& path,
                                 const std::wstring& name = L"Telvar.Test.EICAR") {
    AvCore::Threat threat;
    threat.id = id;
    threat.name = name;
    threat.path = path;
    threat.type = AvCore::ObjectTypeFile;
    return threat;
}

class CReportingTask : public CSimpleTask {
public:
    CReportingTask(std::vector<Outcome> outcomes, QarvinAV::TaskResult result)
        : m_outcomes(std::move(outcomes)), m_result(result) {}
    ~CReportingTask() override = default;

    QarvinAV::TaskResult Work() override {
        for (const Outcome& outcome : m_outcomes) {
            ThreatFound(outcome.threat);
            if (outcome.status != QarvinAV::StatusNoAction)
                ActionPerformed(outcome.threat, QarvinAV::ActionDelete, outcome.status);
        }
        return m_result;
    }

private:
    std::vector<Outcome> m_outcomes;
    QarvinAV::TaskResult m_result;
};

// Runs the task to its end through the manager; returns its id. Listeners connected to TaskFinished
// before this call have run when it returns.
inline int64_t RunTask(CTaskManager& manager, std::vector<Outcome> outcomes, int64_t parentId = 0,
                       QarvinAV::TaskResult result = QarvinAV::TaskResultFinished) {
    auto task = std::make_shared<CReportingTask>(std::move(outcomes), result);
    auto wrapper = std::make_shared<CTaskWrapper>(
        task, parentId ? QarvinAV::TaskTypeAction : QarvinAV::TaskTypeCustomScan, 0,
        std::vector<AvCore::Threat>{}, parentId);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int64_t id = manager.AddTask(wrapper);
    boost::signals2::scoped_connection last =
        manager.TaskFinished.connect([id, done](int64_t finished, QarvinAV::TaskResult) {
            if (finished == id)
                SetEvent(done);
        });
    wrapper->Start();
    EXPECT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0);
    CloseHandle(done);
    return id;
}

}  // namespace TaskSupport
