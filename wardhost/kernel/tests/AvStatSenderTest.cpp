// The threat-statistics sender against a real AuxServiceRpc server on the Aux pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/AuxPeer.h"
#include "wardhost/kernel/AvStatSender.h"
#include "wardhost/filemonitor/FMonitor.h"
#include "wardhost/tasks/TaskManager.h"

namespace {

using AuxPeer::CAuxPeer;
using AuxPeer::CAuxRecord;
using Names = std::vector<std::wstring>;

AvCore::Threat Named(const std::wstring& name) {
    AvCore::Threat threat;
    threat.name = name;
    threat.path = L"C:\\samples\\" + name;
    threat.type = AvCore::ObjectTypeFile;
    return threat;
}

Names Numbered(const std::wstring& prefix, int count) {
    Names names;
    for (int i = 1; i <= count; ++i)
        names.push_back(prefix + std::to_wstring(i));
    return names;
}

TEST(kernel_sender, DetectionsWhileTheAuxiliaryServiceIsDownArriveInOrderOnceItStarts) {
    auto record = std::make_shared<CAuxRecord>();
    CAvStatSender sender;
    Names expected = Numbered(L"Eicar-Test-Signature.", 10);
    for (const auto& name : expected)
        sender.OnTaskThreat(1, Named(name));
    // The sender keeps failing to open the pipe meanwhile; nothing is lost by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    CAuxPeer peer(record);
    EXPECT_EQ(record->WaitFor(expected.size()), expected);

    // Later detections use a new connection of their own.
    sender.OnMonitorThreat(Named(L"after"));
    expected.push_back(L"after");
    EXPECT_EQ(record->WaitFor(expected.size()), expected);
}

TEST(kernel_sender, TaskAndMonitorDetectionsOfOneNameAreBothSentAndOneThreatOnce) {
    auto record = std::make_shared<CAuxRecord>();
    CAuxPeer peer(record);
    auto taskManager = std::make_shared<CTaskManager>();
    auto monitor = std::make_shared<CFMonitor>(nullptr, nullptr, nullptr, nullptr, nullptr);
    CAvStatSender sender;
    sender.ConnectTaskManager(taskManager);
    sender.ConnectFileMonitor(monitor);
    taskManager->ThreatFound(7, Named(L"Trojan.Same"));
    monitor->ThreatPending(Named(L"Trojan.Same"));
    EXPECT_EQ(record->WaitFor(2), (Names{L"Trojan.Same", L"Trojan.Same"}));

    // A device scan hands its detection to the monitor as well: that one threat is sent once.
    AvCore::Threat found = Named(L"Trojan.OnTheStick");
    found.id = 42;
    taskManager->ThreatFound(8, found);
    monitor->ThreatPending(found);
    monitor->ThreatPending(Named(L"marker"));
    EXPECT_EQ(record->WaitFor(4), (Names{L"Trojan.Same", L"Trojan.Same", L"Trojan.OnTheStick", L"marker"}));
}

TEST(kernel_sender, ARefusedNameIsDroppedAndDoesNotHoldBackTheOthers) {
    auto record = std::make_shared<CAuxRecord>();
    record->Refuse(L"bad");
    CAvStatSender sender;
    sender.OnTaskThreat(1, Named(L"first"));
    sender.OnTaskThreat(1, Named(L"bad"));
    sender.OnTaskThreat(1, Named(L"last"));
    CAuxPeer peer(record);
    // Sent once, answered with OperationFailed, not sent again.
    EXPECT_EQ(record->WaitFor(3), (Names{L"first", L"bad", L"last"}));
    sender.OnTaskThreat(1, Named(L"marker"));
    EXPECT_EQ(record->WaitFor(4), (Names{L"first", L"bad", L"last", L"marker"}));
}

TEST(kernel_sender, TheQueueKeepsTheFirstNamesUpToItsLimit) {
    auto record = std::make_shared<CAuxRecord>();
    CAvStatSender sender(3);
    for (const auto& name : Numbered(L"n", 5))
        sender.OnTaskThreat(1, Named(name));
    CAuxPeer peer(record);
    EXPECT_EQ(record->WaitFor(3), Numbered(L"n", 3));
    // Once drained, the queue takes names again.
    sender.OnTaskThreat(1, Named(L"again"));
    EXPECT_EQ(record->WaitFor(4), (Names{L"n1", L"n2", L"n3", L"again"}));
}

TEST(kernel_sender, WithNothingQueuedThePipeIsNotOpened) {
    auto record = std::make_shared<CAuxRecord>();
    CAuxPeer peer(record);
    CAvStatSender sender;
    // Several wake-ups of the worker pass without a name to send.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(record->Connections(), 0);
    sender.OnTaskThreat(1, Named(L"one"));
    record->WaitFor(1);
    EXPECT_EQ(record->Connections(), 1);
}

TEST(kernel_sender, DestroyingWithQueuedNamesEndsTheWorker) {
    auto taskManager = std::make_shared<CTaskManager>();
    // No peer takes the names: the worker still has them queued when the sender goes.
    auto destroyed = std::async(std::launch::async, [&] {
        CAvStatSender sender;
        sender.ConnectTaskManager(taskManager);
        EXPECT_EQ(taskManager->ThreatFound.num_slots(), 1u);
        taskManager->ThreatFound(1, Named(L"never sent"));
    });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the destructor waits on the worker";
    destroyed.get();
    // The slot is gone with the sender: raising the signal again reaches nothing.
    EXPECT_EQ(taskManager->ThreatFound.num_slots(), 0u);
    taskManager->ThreatFound(1, Named(L"after"));
}

}  // namespace
