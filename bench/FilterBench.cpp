// Cost of real-time protection to other programs: open, read and close of a clean 4 KiB file by another
// process, with the file monitor off and on (its first open, which is scanned, and repeated opens of the
// same unchanged file), on one thread and on 32 at once, with as many workers as the service runs. Each
// figure is printed beside the same work with protection off, measured in the same run, as a ratio; the
// first opens of 32 readers are also set beside those of one reader (the time each open waits). Needs root:
// it mounts a tmpfs in its own mount namespace and filters only that.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <telvar/Config.h>
#include <telvar/SystemTest.h>

#include "testsupport/EngineFolders.h"
#include "testsupport/TempFolder.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/filemonitor/FMonitor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOpens = 1000;
constexpr int kRepeats = 20000;
constexpr int kThreads = 32;

// The opening side, run as a program of its own: prints the nanoseconds the opens took.
int Opener(const std::string& folder, const std::string& prefix, int count, int threads, bool sameFile) {
    auto work = [&](int thread) {
        char buffer[4096];
        for (int i = 0; i < count; ++i) {
            std::string path =
                folder + "/" + prefix + std::to_string(thread) + "_" + std::to_string(sameFile ? 0 : i);
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (!file)
                std::_Exit(2);
            std::setvbuf(file, nullptr, _IONBF, 0);  // one read of the file, as a program's own read
            (void)!std::fread(buffer, 1, sizeof buffer, file);
            std::fclose(file);
        }
    };
    // Repeated opens are timed without the first one, which the first-open row measures.
    if (sameFile) {
        for (int t = 0; t < threads; ++t) {
            std::string path = folder + "/" + prefix + std::to_string(t) + "_0";
            if (std::FILE* file = std::fopen(path.c_str(), "rb"))
                std::fclose(file);
        }
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work, t);
    for (auto& worker : workers)
        worker.join();
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return 0;
}

// Nanoseconds per open as another process measured them.
double Measure(const fs::path& folder, const std::string& prefix, int count, int threads, bool sameFile) {
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < (sameFile ? 1 : count); ++i)
            std::ofstream(folder / (prefix + std::to_string(t) + "_" + std::to_string(i)))
                << std::string(4096, 'a' + t);
    std::string command = fs::read_symlink("/proc/self/exe").string() + " --open " + folder.string() + " " +
                          prefix + " " + std::to_string(count) + " " + std::to_string(threads) +
                          (sameFile ? " same" : " new");
    FILE* pipe = popen(command.c_str(), "r");
    long long ns = -1;
    if (!pipe || std::fscanf(pipe, "%lld", &ns) != 1)
        ns = -1;
    if (pipe)
        pclose(pipe);
    return static_cast<double>(ns) / (static_cast<double>(count) * threads);
}

void SetBackend(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"FilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void Row(const char* what, double off, double on, const char* note = "") {
    std::printf("  %-34s off %8.2f us  on %8.2f us  ratio %6.2f %s\n", what, off / 1000, on / 1000, on / off,
                note);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--open") == 0)
        return Opener(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                      std::strcmp(argv[6], "same") == 0);
    if (!IsUserAnAdmin()) {
        std::printf("bench_filter: needs root (fanotify)\n");
        return 0;
    }
    TestSupport::InitProcessTempDir();
    int status = 1;
    {
        TestSupport::TempFolder temp;
        fs::path root = temp.Make("mnt");
        if (!Platform::Test::EnterPrivateMountNamespace() ||
            !Platform::Test::MountTmpfsVolume(root.string())) {
            std::printf("bench_filter: cannot mount a tmpfs in a private mount namespace\n");
            TestSupport::RemoveProcessTempDir();
            return 0;
        }
        fs::current_path(root);
        std::string drives = "C=" + root.string() +
                             ":fixed;P=" + fs::read_symlink("/proc/self/exe").parent_path().string() +
                             ":ramdisk";
        setenv("TELVAR_DRIVES", drives.c_str(), 1);
        Platform::ReloadConfiguration();
        SetBackend(L"fanotify");
        EngineFolders::InstallBases(root / "Bases");
        auto core = std::make_shared<AvCore::CAvCore>(L"C:\\Bases", 1);

        fs::create_directories(root / "off");
        fs::create_directories(root / "on");
        double offFirst = Measure(root / "off", "f", kOpens, 1, false);
        double offRepeat = Measure(root / "off", "r", kRepeats, 1, true);
        double offParallel = Measure(root / "off", "p", kOpens / kThreads * 4, kThreads, false);
        {
            const uint32_t workers = CFMonitor::WorkerCount();
            Filemon::CFileMonitor monitor(core, -1, workers);
            try {
                monitor.Start();
                double onFirst = Measure(root / "on", "f", kOpens, 1, false);
                double onRepeat = Measure(root / "on", "r", kRepeats, 1, true);
                double onParallel = Measure(root / "on", "p", kOpens / kThreads * 4, kThreads, false);
                std::printf("open+read+close of a clean 4 KiB file by another process (%u workers)\n",
                            workers);
                Row("first open (scanned)", offFirst, onFirst);
                Row("repeated open of the same file", offRepeat, onRepeat, "(target: at most 1.1)");
                Row("first opens from 32 threads", offParallel, onParallel);
                // Each reader's opens follow one another: its wait per open is the run's time per open
                // times the readers.
                std::printf(
                    "  first open, 32 readers beside 1 reader, protection on: each waits %.2f times as "
                    "long (target: at most 2)\n",
                    onParallel * kThreads / onFirst);
                status = 0;
            } catch (const std::exception& e) {
                std::printf("bench_filter: the file monitor did not start: %s\n", e.what());
            }
        }
        SetBackend(L"test");
        fs::current_path("/");
        Platform::Test::DismountVolume(root.string(), TRUE);
    }
    TestSupport::RemoveProcessTempDir();
    return status;
}
