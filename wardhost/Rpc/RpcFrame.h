// The one frame around every method of the core service's RPC handlers: the STARTED and FINISHED
// call lines on the "rpc" logger, the FAILED line, and every failure turned into OperationFailed.
//
//     return RpcFrame::Call("GetTaskThreatsCount", RpcFrame::Finish::Result,
//                           [&](QCL::Log::CLine& args) { args << "task=" << task; },
//                           [&] { return Lookup(task)->GetThreatsCount(); });
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <thrift/transport/TTransportException.h>

#include "OperationFailed_types.h"
#include "qcl/Log.h"
#include "wardhost/tasks/OperationFailed.h"

namespace RpcFrame {

// Which line a successful call ends with.
enum class Finish {
    Plain,   // "[M] FINISHED"
    Result,  // "[M] FINISHED { RET=<result> }"
    None,    // no line at all
};

// The handlers' logger ("rpc", wardhost.rpc.log).
inline log4cplus::Logger Logger() {
    return QCL::Log::Get("rpc");
}

// For methods that log no arguments.
inline void NoArguments(QCL::Log::CLine&) {}

namespace Detail {

template <class Result>
void LogFinished(const char* method, Finish finish, const Result& result) {
    if (finish == Finish::Result)
        QCL_LOG_DEBUG(Logger(), "[" << method << "] FINISHED { RET=" << result << " }");
    else if (finish == Finish::Plain)
        QCL_LOG_DEBUG(Logger(), "[" << method << "] FINISHED");
}

inline void LogFinished(const char* method, Finish finish) {
    if (finish != Finish::None)
        QCL_LOG_DEBUG(Logger(), "[" << method << "] FINISHED");
}

// Logs the failure being handled and throws what the client is to receive. Called inside a catch.
[[noreturn]] inline void Convert(const char* method) {
    try {
        throw;
    } catch (const QarvinAV::OperationFailed& failure) {
        // Already the interface's own exception (bad argument, unknown object): passed on unchanged.
        QCL_LOG_ERROR(Logger(),
                      "[" << method << "] FAILED: code=" << failure.code << " text=" << failure.description);
        throw;
    } catch (const apache::thrift::transport::TTransportException& failure) {
        QCL_LOG_ERROR(Logger(), "[" << method << "] FAILED: " << failure.what());
        ThrowOperationFailed(0, failure.what());
    } catch (const std::exception& failure) {
        QCL_LOG_ERROR(Logger(), "[" << method << "] FAILED: " << failure.what());
        ThrowOperationFailed(0, failure.what());
    } catch (...) {
        QCL_LOG_ERROR(Logger(), "[" << method << "] FAILED: Unhandled exception");
        ThrowOperationFailed(0, "Unhandled exception");
    }
}

}  // namespace Detail

// Runs `body` inside the frame. `arguments` writes the argument text into the STARTED line and is
// only called when DEBUG is enabled, so a call costs no formatting otherwise.
template <class Arguments, class Body>
auto Call(const char* method, Finish finish, Arguments&& arguments, Body&& body) -> decltype(body()) {
    QCL_LOG_DEBUG(
        Logger(), "[" << method << "] STARTED: { " << [&] {
            QCL::Log::CLine text;
            arguments(text);
            return text.Text();
        }() << " }");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            Detail::LogFinished(method, finish);
        } else {
            auto result = body();
            Detail::LogFinished(method, finish, result);
            return result;
        }
    } catch (...) {
        Detail::Convert(method);
    }
}

}  // namespace RpcFrame
