// The network namespace of telvar/NetTest.h; Linux headers only.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <telvar/NetTest.h>

#include <cerrno>
#include <cstring>

namespace Telvar::NetTest {

// Checks for root and iptables first, because the later steps are not undone: a failure after
// unshare leaves the calling thread in the new namespace. `why` is set only when false is
// returned.
bool EnterPrivateNetwork(std::string& why) {
    if (geteuid() != 0) {
        why = "a network namespace of its own needs root";
        return false;
    }
    if (access("/usr/sbin/iptables", X_OK) != 0 && access("/sbin/iptables", X_OK) != 0) {
        why = "iptables is not installed";
        return false;
    }
    // Moves only the calling thread; threads it starts afterwards inherit the namespace, ones
    // already running do not.
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
        return false;
    }
    // Opened after unshare, so the ioctls reach the new namespace's loopback, which starts down.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first, so setting IFF_UP keeps the others.
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    if (!up) {
        why = "the loopback of the new namespace cannot be brought up";
        return false;
    }
    if (!SetTrafficFilterBackend(L"netfilter")) {
        why = "the traffic filter backend cannot be chosen";
        return false;
    }
    return true;
}

}  // namespace Telvar::NetTest
