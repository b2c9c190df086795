// The threat-statistics sender against an auxiliary service that takes a call and never answers.
#include <telvar/Pipe.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "rpc/PipeNames.h"
#include "wardhost/kernel/AvStatSender.h"

namespace {

TEST(kernel_sender, AnUnansweredCallNeitherHangsTheSenderNorItsStop) {
    Platform::CPipeSocket listener, peer;
    ASSERT_EQ(listener.Listen(QarvinAV::AuxPipeName), static_cast<DWORD>(ERROR_SUCCESS));
    auto sender = std::make_unique<CAvStatSender>();
    AvCore::Threat threat;
    threat.name = L"Eicar-Test-Signature";
    sender->OnTaskThreat(1, threat);
    // The sender connects and sends its call; the peer reads it and stays silent.
    bool accepted = false;
    for (int i = 0; i < 100 && !accepted; ++i) {
        accepted = listener.Accept(peer) == ERROR_SUCCESS;
        if (!accepted)
            listener.Wait(false, nullptr, 100);
    }
    ASSERT_TRUE(accepted);
    char call[256];
    DWORD got = 0;
    ASSERT_EQ(peer.Read(call, sizeof(call), got, true, 5000), static_cast<DWORD>(ERROR_SUCCESS));

    std::promise<void> stopped;
    std::thread stopping([&] {
        sender.reset();
        stopped.set_value();
    });
    bool inTime = stopped.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    peer.Close();  // lets a sender that waits without limit go, so the test ends either way
    stopping.join();
    EXPECT_TRUE(inTime) << "the sender's stop waited on a call that was never answered";
}

}  // namespace
