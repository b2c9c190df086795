// A helper program of the ServiceRpc peer tests: a client of another user makes the calls named on its
// command line on the Core pipe, with the user interface's narrow-text client, and prints each outcome
// as "Call=ok" or "Call=refused:<description>".
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "ServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

// Opens one connection to the Core pipe, then takes the arguments in order, looks each up in a
// table of prepared calls and runs it on that connection. An OperationFailed from a call becomes
// that argument's "refused" line and the loop goes on. Another standard exception, such as a
// failed connection, ends the run with an "error=" line and exit code 1. Refused calls and names
// missing from the table ("unknown") leave the exit code at 0, so the outcome has to be read from
// the printed lines.
int main(int argc, char** argv) {
    try {
        auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::CorePipeName);
        QarvinAV::ServiceRpcClient client(QarvinAV::rpc::MakeClientProtocol(pipe));
        std::string shown;  // what a call adds to its "ok"
        // The returned function runs long after this one has ended, so it copies the id and the
        // flag. The client is held by reference and outlives the table.
        auto feature = [&](int id, bool enable) {
            return
                [&client, id, enable] { client.EnableFeature(static_cast<QarvinAV::FeatureID>(id), enable); };
        };
        // Filling the table sends nothing; a call goes out only when its entry is invoked in the
        // loop below.
        const std::map<std::string, std::function<void()>> calls = {
            {"SetOption", [&] { client.SetOption(QarvinAV::OptionFileMonitorAction, "5"); }},
            {"ResetOption", [&] { client.ResetOption(QarvinAV::OptionFirewallMode); }},
            {"DisableFileMonitor", feature(1, false)},
            {"DisableMailMonitor", feature(2, false)},
            {"DisableFirewall", feature(4, false)},
            {"DisableWebFilter", feature(5, false)},
            {"EnableFirewall", feature(4, true)},
            {"AddSkipItem", [&] { client.AddSkipItem("C:\\keep", true, true); }},
            {"SetSkipItemsNames", [&] { client.SetSkipItemsNames({"Telvar.Test.EICAR"}); }},
            {"FilemonAddSkipThread", [&] { client.FilemonAddSkipThread(4242); }},
            {"FilemonRemoveSkipThread", [&] { client.FilemonRemoveSkipThread(4242); }},
            {"RemoveSkipItem", [&] { client.RemoveSkipItem(77); }},
            {"GetOption",
             [&] {
                 std::string text;
                 client.GetOption(text, QarvinAV::OptionFileMonitorAction);
             }},
            // Prints what it was told after "ok": the secret itself for an administrator only.
            {"GetProxyPassword",
             [&] {
                 client.GetOption(shown, QarvinAV::OptionProxyPassword);
                 // Reached only when the call was not refused. An empty answer still prints as
                 // "ok()", which sets it apart from the plain "ok" of the other calls.
                 shown = "(" + shown + ")";
             }},
            {"ValidateOption", [&] { client.ValidateOption(QarvinAV::OptionProxyPort, "1"); }},
            {"QueryInformation",
             [&] {
                 std::string text;
                 client.QueryInformation(text, QarvinAV::InfoProductVersion);
             }},
            {"GetFeatureStatus", [&] { client.GetFeatureStatus(QarvinAV::FeatureFirewall); }},
            {"ReplyThreatNotification", [&] { client.ReplyThreatNotification(1, QarvinAV::ActionDelete); }},
            {"SetAutorunDeviceStatus", [&] { client.SetAutorunDeviceStatus(1, QarvinAV::DevRuleScan); }},
            {"CreateQuickScanner", [&] { client.CreateQuickScanner(); }},
            {"RestoreFromQuarantine",
             [&] {
                 // Only the creation of the task is tried here: no StartTask follows, so "ok" does
                 // not mean that anything was restored.
                 client.CreateQuarantinePerformer({{1, QarvinAV::ActionRestore}});
             }},
            {"DeleteFromQuarantine",
             [&] {
                 client.CreateQuarantinePerformer({{1, QarvinAV::ActionDelete}});
             }},
            {"GetSkipList",
             [&] {
                 std::vector<QarvinAV::SkipItem> items;
                 client.GetSkipList(items);
             }},
        };
        for (int i = 1; i < argc; ++i) {
            auto call = calls.find(argv[i]);
            std::string outcome = "unknown";
            if (call != calls.end()) {
                try {
                    // Without this, the text left by GetProxyPassword would be added to the "ok"
                    // of the calls after it.
                    shown.clear();
                    call->second();
                    outcome = "ok" + shown;
                } catch (const QarvinAV::OperationFailed& e) {
                    outcome = "refused:" + e.description;
                }
            }
            std::printf("%s=%s\n", argv[i], outcome.c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
}
