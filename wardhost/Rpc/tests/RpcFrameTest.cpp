// The common frame of the RPC handlers: its call lines, and what each kind of failure becomes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <thrift/transport/TTransportException.h>

#include "testsupport/LogCapture.h"
#include "qcl/Exception.h"
#include "wardhost/Rpc/RpcFrame.h"

using RpcFrame::Finish;
using TestSupport::ServiceLogCapture;

namespace {

// Runs RpcFrame::Call with small lambdas and checks both what leaves the call and the log lines it
// wrote, read back through ServiceLogCapture. A table pairs functions that throw different types
// with the code, description and FAILED line each must become, and one loop takes the rows through
// the same call. The other tests cover calls that return normally and calls made while DEBUG is
// off. The checks index and count lines from the start of a capture, so each table row gets a
// fresh one.
struct FailureCase {
    const char* name;
    void (*raise)();
    int32_t code;
    std::string description;
    std::string failedLine;
};

void RaiseBadArgument() {
    ThrowOperationFailed(2, "Task not found");
}
void RaiseTransport() {
    throw apache::thrift::transport::TTransportException(
        apache::thrift::transport::TTransportException::NOT_OPEN, "pipe gone");
}
// The exception's text ends with the Win32 error in hex, so error 5 becomes "[GetLastError() =
// 0x5]". It stays in the text and does not become the RPC code, which is 0.
void RaiseStd() {
    throw QCL::Win32Exception("CreateFileW failed", 5);
}
void RaiseOther() {
    throw 42;
}

// Only the OperationFailed row keeps its own code and logs it as "code=2 text=..."; the others get
// code 0 and log the bare text.
const FailureCase kFailures[] = {
    {"bad argument passes unchanged", RaiseBadArgument, 2, "Task not found",
     "[M] FAILED: code=2 text=Task not found"},
    {"transport failure", RaiseTransport, 0, "pipe gone", "[M] FAILED: pipe gone"},
    {"standard exception", RaiseStd, 0, "CreateFileW failed [GetLastError() = 0x5]",
     "[M] FAILED: CreateFileW failed [GetLastError() = 0x5]"},
    {"anything else", RaiseOther, 0, "Unhandled exception", "[M] FAILED: Unhandled exception"},
};

}  // namespace

TEST(RpcHandlerFrame, EveryFailureLeavesAsOperationFailedWithOneFailedLineAndNoFinishedLine) {
    for (const FailureCase& failure : kFailures) {
        SCOPED_TRACE(failure.name);
        ServiceLogCapture log;
        try {
            RpcFrame::Call(
                "M", Finish::Plain, [](QCL::Log::CLine& args) { args << "task=" << 7; },
                [&] { failure.raise(); });
            ADD_FAILURE() << "no exception";
        } catch (const QarvinAV::OperationFailed& e) {
            EXPECT_EQ(e.code, failure.code);
            EXPECT_EQ(e.description, failure.description);
        }
        auto lines = log.Rpc();
        // STARTED and FAILED make two lines; a FINISHED line would be a third. The assertion also
        // stops the test before lines[1] is read from a shorter list.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("DEBUG"), std::string::npos);
        EXPECT_NE(lines[0].find("[M] STARTED: { task=7 }"), std::string::npos);
        EXPECT_NE(lines[1].find("ERROR"), std::string::npos);
        EXPECT_NE(lines[1].find(failure.failedLine), std::string::npos) << lines[1];
    }
}

TEST(RpcHandlerFrame, SuccessEndsWithTheFinishedLineTheMethodAsksFor) {
    ServiceLogCapture log;
    EXPECT_EQ(RpcFrame::Call("Counted", Finish::Result, RpcFrame::NoArguments, [] { return int64_t{-1}; }),
              -1);
    RpcFrame::Call(
        "Plain", Finish::Plain,
        [](QCL::Log::CLine& args) { args << "domain=" << std::wstring(L"a.b") << " block=" << true; }, [] {});
    EXPECT_FALSE(RpcFrame::Call("Quiet", Finish::None, RpcFrame::NoArguments, [] { return false; }));
    auto lines = log.Rpc();
    // Two lines each for Counted and Plain, one for Quiet: Finish::None writes no closing line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("[Counted] STARTED: {  }"), std::string::npos);
    EXPECT_NE(lines[1].find("[Counted] FINISHED { RET=-1 }"), std::string::npos);
    EXPECT_NE(lines[2].find("[Plain] STARTED: { domain=a.b block=1 }"), std::string::npos);
    EXPECT_NE(lines[3].find("[Plain] FINISHED"), std::string::npos);
    EXPECT_NE(lines[4].find("[Quiet] STARTED: {  }"), std::string::npos);
}

TEST(RpcHandlerFrame, NoArgumentTextIsBuiltWhileDebugIsOff) {
    ServiceLogCapture log;
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
    bool built = false;
    RpcFrame::Call(
        "M", Finish::Plain, [&](QCL::Log::CLine&) { built = true; }, [] {});
    // The flag shows that the argument lambda did not run at all, which an empty log alone would
    // not prove.
    EXPECT_FALSE(built);
    EXPECT_TRUE(log.Rpc().empty());
    // The failure line is still written at ERROR.
    EXPECT_THROW(RpcFrame::Call("M", Finish::Plain, RpcFrame::NoArguments, [] { RaiseStd(); }),
                 QarvinAV::OperationFailed);
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[M] FAILED: CreateFileW failed"), 1u);
}
