// A helper program of the Core pipe tests: a client as the user interface is one, with whatever
// environment it was given, asks the service about a task that does not exist and prints the service's
// answer as "answer=<code> <text>", or "error=<text>" and exits 1 when the service was not reached.
#include <cstdio>
#include <exception>
#include <string>

#include "ServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

int main() {
    try {
        auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::CorePipeName);
        QarvinAV::ServiceRpcClient client(QarvinAV::rpc::MakeClientProtocol(pipe));
        QarvinAV::TaskInfo info;
        client.GetTaskInfo(info, 424242);
        std::printf("answer=a task\n");
        return 0;
    } catch (const QarvinAV::OperationFailed& e) {
        std::printf("answer=%d %s\n", e.code, e.description.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
}
