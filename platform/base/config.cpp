#include "base/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Platform {
namespace {

std::mutex g_configLock;
Configuration* g_config = nullptr;

std::vector<void (*)()>& Resets() {
    static std::vector<void (*)()> resets;
    return resets;
}

// A user's own run folder holds its locks, mappings and state: another user who made it first (the
// temporary folder is everybody's) would share or steer them. Made here when missing; one that is not
// a folder of this user that only this user may enter ends the process with a line saying so.
void RequirePrivateRunFolder(const std::string& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st;
    const bool ok = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 077) == 0;
    if (ok)
        return;
    std::fprintf(
        stderr,
        "Telvar Fullguard cannot start: the run folder %s must be a folder of user %u with mode 0700 "
        "(TELVAR_RUN_DIR chooses another)\n",
        folder.c_str(), static_cast<unsigned>(::geteuid()));
    std::fflush(stderr);
    ::_exit(1);
}

Configuration* Load() {
    auto* c = new Configuration;
    if (const char* r = std::getenv("TELVAR_ROOT")) {
        c->root = r;
        while (c->root.size() > 1 && c->root.back() == '/')
            c->root.pop_back();
        if (c->root == "/")
            c->root.clear();
    } else if (geteuid() != 0) {
        // A user without a machine root keeps its machine folders in its own data folder.
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        c->root = xdg && *xdg ? std::string(xdg) + "/telvar"
                              : std::string(home ? home : "/tmp") + "/.local/share/telvar";
    }
    if (const char* d = std::getenv("TELVAR_DRIVES")) {
        c->drives = d;
        c->drivesGiven = true;
    }
    if (const char* run = std::getenv("TELVAR_RUN_DIR"); run && *run) {
        c->runDir = run;
        c->pipeDir = c->runDir + "/pipe";
        return c;
    }
    // An interface running as a user must find the services' pipes: one pipe folder for everyone.
    c->pipeDir = "/run/telvar/pipe";
    if (geteuid() == 0) {
        c->runDir = "/run/telvar";
    } else {
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        c->runDir = xdg && *xdg ? std::string(xdg) + "/telvar" : "/tmp/telvar-" + std::to_string(geteuid());
        RequirePrivateRunFolder(c->runDir);
    }
    return c;
}

}  // namespace

const Configuration& Config() {
    std::lock_guard<std::mutex> lock(g_configLock);
    if (!g_config)
        g_config = Load();
    return *g_config;
}

std::string RootPath(const std::string& absolute) {
    return Config().root + absolute;
}

std::string RunPath(const std::string& relative) {
    std::string path = Config().runDir + "/" + relative;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ::chmod(path.c_str(), geteuid() == 0 ? 0755 : 0700);
    return path;
}

void ReloadConfiguration() {
    {
        std::lock_guard<std::mutex> lock(g_configLock);
        delete g_config;
        g_config = Load();
    }
    for (auto reset : Resets())
        reset();
}

void OnConfigurationReload(void (*reset)()) {
    std::lock_guard<std::mutex> lock(g_configLock);
    Resets().push_back(reset);
}

}  // namespace Platform
