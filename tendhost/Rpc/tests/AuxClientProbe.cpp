// A helper program of the AuxServiceRpc tests: a client of another user makes the calls named on its
// command line on the Aux pipe and prints each answer as "Method=value", a refusal as
// "Method=refused: <text>".
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "AuxServiceRpc.h"
#include "OperationFailed_types.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

// Makes the calls in argument order and prints one line for each, so a test can compare the whole
// output as text. A refused call still counts as an answer and leaves the exit code 0; an
// exception of another kind, such as a pipe that can't be opened, ends the run with "error=" and
// exit code 1.
int main(int argc, char** argv) {
    try {
        // One connection carries all the calls, so the later answers also show that a refusal
        // leaves the connection usable.
        auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::AuxPipeName);
        QarvinAV::AuxServiceRpcClient client(QarvinAV::rpc::MakeClientProtocol(pipe));
        for (int i = 1; i < argc; ++i) {
            std::string method = argv[i];
            std::string answer;
            try {
                if (method == "ExecuteDelayed") {
                    client.ExecuteDelayed("C:\\probe.exe", 3600);
                    answer = "done";
                } else if (method == "StopAvKernelService") {
                    client.StopAvKernelService();
                    answer = "done";
                } else if (method == "RegisterConnection") {
                    // std::to_string turns the bool into 0 or 1, which is why the test expects
                    // "RegisterConnection=0" for a failed registration.
                    answer = std::to_string(client.RegisterConnection(static_cast<QarvinAV::RpcServers>(3),
                                                                      QarvinAV::GuiCallbackPipeName));
                } else if (method == "ShutdowsSystem") {
                    answer = std::to_string(client.ShutdowsSystem());
                } else if (method == "RebootSystem") {
                    answer = std::to_string(client.RebootSystem());
                } else if (method == "AutoRunEnable") {
                    // Asks for the entry to be removed, so the test can prove a refusal by finding
                    // its Run entry still there.
                    client.AutoRunEnable(false);
                    answer = "done";
                } else if (method == "StartSendingFile") {
                    answer = std::to_string(client.StartSendingFile("C:\\sample.bin"));
                } else if (method == "DownloadFile") {
                    client.DownloadFile("http://127.0.0.1/x", "C:\\etc\\x");
                    answer = "done";
                } else if (method == "StartUpdate") {
                    client.StartUpdate("update -Server=http://127.0.0.1/", true, true);
                    answer = "done";
                } else if (method == "StartUpdateScript") {
                    // The tool takes '/' as a switch prefix as well as '-'.
                    client.StartUpdate("executescript C:\\tmp\\s.txt /Server=http://127.0.0.1:9/", true,
                                       true);
                    answer = "done";
                } else if (method == "StopAvFirewallService") {
                    client.StopAvFirewallService();
                    answer = "done";
                } else if (method == "AddVirusStat") {
                    client.AddVirusStat("Forged.Threat");
                    answer = "done";
                } else if (method == "GetSenderInfo") {
                    QarvinAV::SenderInfo info;
                    // No upload with id 1 has to exist: the caller's rights decide the answer
                    // here, not the id.
                    client.GetSenderInfo(info, 1);
                    answer = "done";
                } else if (method == "StopSending") {
                    client.StopSending(1);
                    answer = "done";
                } else if (method == "DestroySender") {
                    client.DestroySender(1);
                    answer = "done";
                } else if (method == "ReplyBanner") {
                    client.ReplyBanner("p", "f", true, true, 1);
                    answer = "done";
                } else if (method == "GetPCID") {
                    answer = std::to_string(client.GetPCID());
                } else if (method == "GetApplicationWorkDays") {
                    answer = std::to_string(client.GetApplicationWorkDays());
                } else {
                    // A name without a branch doesn't fail the program; a misspelt one shows up
                    // when the test compares the output.
                    answer = "unknown";
                }
            } catch (const QarvinAV::OperationFailed& failure) {
                // Caught inside the loop, so the next argument is still tried.
                answer = "refused: " + failure.description;
            }
            std::printf("%s=%s\n", method.c_str(), answer.c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
}
