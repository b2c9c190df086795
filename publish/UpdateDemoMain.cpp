// telvar-update-demo <update address> <public key.pem>: what the interface does for an update, from a
// console. It puts the update key into the key store, asks the auxiliary service for an engine-only update
// of the installed bases version (AuxServiceRpc StartUpdate), waits for its end, and has the core service
// take the new bases up (ServiceRpc ReloadCore).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "AuxServiceRpc.h"
#include "ServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"
#include "tendhost/common/Folders.h"

namespace {

constexpr int kWaitSeconds = 300;

// Retries while the service's pipe cannot be opened yet. After 300 pauses of 100 ms, about 30
// seconds plus the time of the attempts, the last exception goes on to the caller.
std::shared_ptr<apache::thrift::transport::TWin32PipeClient> OpenPipe(const char* name) {
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_shared<apache::thrift::transport::TWin32PipeClient>(name);
        } catch (const std::exception&) {
            if (attempt == 300)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// The current bases folder: the first line of "avbd.cur", else the Bases folder itself.
std::string CurrentBasesFolder() {
    // An empty first line selects the fallback. Its trailing backslash is dropped because callers
    // append "\\avbd.ver" themselves.
    std::string folder = ReadFileFirstLine(GetBasesFilePath("avbd.cur"));
    if (folder.empty()) {
        folder = GetBasesFilePath("");
        if (!folder.empty() && folder.back() == '\\')
            folder.pop_back();
    }
    return folder;
}

}  // namespace

// Exit code 2 means wrong usage, 1 any failure or an unchanged bases folder, and 0 new bases that
// the core has loaded.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <update address> <public key.pem>\n", argv[0]);
        return 2;
    }
    std::ifstream keyFile(argv[2]);
    std::stringstream pem;
    pem << keyFile.rdbuf();
    HKEY key = nullptr;
    // A key file that cannot be read leaves `pem` empty. That is tested first, so in this case the
    // registry key is not even created.
    if (pem.str().empty() || RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "telvar-update-demo: cannot store the update key\n");
        return 1;
    }
    // The size of a REG_SZ value includes the terminating null, hence the extra byte.
    RegSetValueExA(key, "UpdatePublicKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(pem.str().c_str()),
                   static_cast<DWORD>(pem.str().size() + 1));
    RegCloseKey(key);

    // Has to be read before the update starts, because the exit code depends on comparing it with
    // the folder found afterwards.
    std::string before = CurrentBasesFolder();
    std::string version = ReadFileFirstLine(before + "\\avbd.ver");
    // The product name needs its quotes because it contains a space; the server address goes in
    // unquoted as the last option.
    std::string commandLine = "update -ProductVersion=\"" + version +
                              "\" -ProductAbbreviation=RIVAZ -ProductName=\"Telvar Fullguard\""
                              " -ProductCode=TF-0000-0001 -WriteVersion=1 -BreakScriptIfFail=yes -Server=" +
                              std::string(argv[1]);
    std::printf("bases %s (version %s)\nStartUpdate %s\n", before.c_str(), version.c_str(),
                commandLine.c_str());
    // Pipe and RPC failures from either service arrive as exceptions and end in the one handler
    // below.
    try {
        QarvinAV::AuxServiceRpcClient aux(QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::AuxPipeName)));
        aux.StartUpdate(commandLine, false, false);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
        // StartUpdate does not give the outcome, so the end is found by polling every 200 ms. The
        // deadline is looked at only while the update still runs, so one that has finished by the
        // next poll is accepted even if it is late. The steady clock keeps the limit independent
        // of changes to the system time.
        while (aux.IsUpdateRunning()) {
            if (std::chrono::steady_clock::now() > end) {
                std::fprintf(stderr, "telvar-update-demo: the update did not end in %d s\n", kWaitSeconds);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The core's pipe is opened only once the update has ended, so the reload cannot run
        // against bases that are still being built.
        QarvinAV::ServiceRpcClient core(QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::CorePipeName)));
        bool reloaded = core.ReloadCore();
        std::string after = CurrentBasesFolder();
        std::printf("ReloadCore %s\nbases %s (version %s)\nsee update.log in the Logs folder\n",
                    reloaded ? "done" : "failed", after.c_str(),
                    ReadFileFirstLine(after + "\\avbd.ver").c_str());
        // Both conditions count: a successful reload with the same folder still current returns 1,
        // as nothing new was installed.
        return after != before && reloaded ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvar-update-demo: %s\n", e.what());
        return 1;
    }
}
