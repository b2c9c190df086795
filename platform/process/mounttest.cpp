/*
 * Gives a process a private mount namespace, then mounts tmpfs folders and bind-mounted files in
 * it and detaches them again. EnterOwnMountNamespace must succeed first, or the mounts land in the
 * namespace shared with other processes.
 */
#include "telvar/MountTest.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace MountTest {
namespace {

// Call right after the failing system call, since errno is read here; the constant false lets
// callers return it directly.
bool Failed(const char* what, std::string& why) {
    why = std::string(what) + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool EnterOwnMountNamespace(std::string& why) {
    if (::unshare(CLONE_NEWNS) != 0)
        return Failed("unshare(CLONE_NEWNS)", why);
    // Without this a mount made here would reach the machine's namespace through shared propagation.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failed("making / private", why);
    return true;
}

bool MountTmpfs(const std::string& folder, std::string& why) {
    if (::mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0)
        return Failed("mounting a tmpfs", why);
    return true;
}

bool BindFile(const std::string& source, const std::string& target, std::string& why) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return Failed("bind-mounting a file", why);
    return true;
}

// MNT_DETACH unhooks the path even while files below it are open; the result is ignored.
void Unmount(const std::string& path) {
    ::umount2(path.c_str(), MNT_DETACH);
}

}  // namespace MountTest
