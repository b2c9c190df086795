// The socket owner lookup; Linux headers only.
#include "netkit/nfowner.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Nf {
namespace {

// Resolves a connection to a process id in two stages: a netlink query yields the socket's inode
// and uid, then that inode is matched against the socket links under /proc. Find drives both
// stages and widens the search step by step, and Scan feeds what it reads into the inode cache and
// the descriptor layouts that make later lookups short. Those caches and the recent owners are
// shared between threads under m_lock, which is released while /proc is read. The netlink socket
// is per thread, so a query needs no lock.
constexpr size_t kMaxCached = 1 << 16;
constexpr size_t kMaxLayouts = 4096;
constexpr size_t kMaxHoles = 64;
// With a highest descriptor of 200, these two give the probes 208 down to 73: eight above, the top
// itself and 127 below.
constexpr int kProbesAbove = 8;
constexpr int kProbesBelow = 128;
constexpr size_t kRecentOwners = 8;

// One netlink socket per thread, in the network namespace of the thread that made it.
class CDiagSocket {
public:
    ~CDiagSocket() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // Opens the socket on first use. A failed open leaves -1 behind, so the next call tries again.
    int Get() {
        if (m_fd < 0)
            m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        return m_fd;
    }

private:
    int m_fd = -1;
};

thread_local CDiagSocket t_diag;

// Takes the owner of the /proc directory as the process's uid. False when it cannot be read, as
// for a process that has ended.
bool ProcessUid(uint32_t pid, uint32_t& uid) {
    struct stat info {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return false;
    uid = info.st_uid;
    return true;
}

std::vector<uint32_t> AllProcesses() {
    std::vector<uint32_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        // The whole name must be a number: "1234" passes, while "self" yields 0 and is dropped.
        if (pid != 0 && !*end)
            pids.push_back(static_cast<uint32_t>(pid));
    }
    closedir(proc);
    return pids;
}

}  // namespace

// Asks for one exact socket rather than a dump, so the first diagnostic message settles the
// answer. The outputs mean something only when this returns true.
bool COwnerFinder::Query(const SocketKey& key, uint32_t& inode, uint32_t& uid) {
    const int fd = t_diag.Get();
    if (fd < 0)
        return false;
    // Zeroed as a whole, so an IPv4 request, which fills 4 of the 16 address bytes, leaves the
    // rest zero.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = key.v6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so that no socket is left out for its state, listeners included.
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(key.localPort);
    message.request.id.idiag_dport = htons(key.remotePort);
    std::memcpy(message.request.id.idiag_src, key.local, key.v6 ? 16 : 4);
    std::memcpy(message.request.id.idiag_dst, key.remote, key.v6 ? 16 : 4);
    // The lookup goes by addresses alone; without this value the kernel would compare the cookie
    // with the socket's own.
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char reply[8192];
    for (;;) {
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, static_cast<unsigned>(n));
             header = NLMSG_NEXT(header, n)) {
            // A socket that does not exist comes back as an error message, not as an empty reply.
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE)
                return false;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                continue;
            const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            inode = socketInfo->idiag_inode;
            uid = socketInfo->idiag_uid;
            // An inode of 0 means no process holds the socket any more, as in time-wait. Scan
            // relies on this check.
            return inode != 0;
        }
    }
}

bool COwnerFinder::Exists(const SocketKey& key) {
    uint32_t inode = 0, uid = 0;
    return Query(key, inode, uid);
}

// The lock is dropped for the /proc check and taken again to erase a stale entry; losing an entry
// costs no more than another scan.
bool COwnerFinder::CachedOwner(uint32_t inode, uint32_t& pid) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_owners.find(inode);
        if (found == m_owners.end())
            return false;
        pid = found->second;
    }
    // A process that ended may have left its sockets to a child: then it is searched again.
    if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0)
        return true;
    std::lock_guard<std::mutex> lock(m_lock);
    m_owners.erase(inode);
    return false;
}

// Moves the process to the front without duplicates: 7, 3, 9 becomes 3, 7, 9 after Remember(3).
// One call adds at most one entry, so a single pop keeps the limit.
void COwnerFinder::Remember(uint32_t pid) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_recent.begin(); it != m_recent.end(); ++it)
        if (*it == pid) {
            m_recent.erase(it);
            // The erase invalidated the iterator, so the loop must end here.
            break;
        }
    m_recent.push_front(pid);
    if (m_recent.size() > kRecentOwners)
        m_recent.pop_back();
}

// The socket of a descriptor, 0 when it is none (or closed).
uint32_t SocketOf(int folder, int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", number);
    char target[64];
    // readlinkat writes no terminating zero, hence the byte kept free for it.
    const ssize_t n = readlinkat(folder, name, target, sizeof target - 1);
    // Also catches the -1 of a failed read. "socket:[4321]" has 13 characters and gives 4321, the
    // parse stopping at the bracket.
    if (n <= 8 || std::memcmp(target, "socket:[", 8) != 0)
        return 0;
    target[n] = 0;
    return static_cast<uint32_t>(std::strtoul(target + 8, nullptr, 10));
}

// A new socket takes the lowest free descriptor: one of the holes the last full walk of the process left,
// or one just above its highest. Those few are looked at first; reading the whole folder is the costly
// part in a process with thousands of descriptors, and is done only when they do not hold it.
bool COwnerFinder::Scan(uint32_t pid, uint32_t inode) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    std::vector<int> candidates;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto known = m_layouts.find(pid);
        if (known != m_layouts.end()) {
            // Copied, so that the links can be read without holding the lock.
            candidates = known->second.holes;
            // Descriptors near the top come and go the most.
            const int top = known->second.highest;
            for (int number = top + kProbesAbove; number >= 0 && number > top - kProbesBelow; --number)
                candidates.push_back(number);
        }
    }
    // Collects the sockets met on the way too, so one scan can answer later lookups for the same
    // process.
    std::vector<uint32_t> sockets;
    bool found = false;
    for (int number : candidates) {
        const uint32_t socketInode = SocketOf(folder, number);
        if (!socketInode)
            continue;
        sockets.push_back(socketInode);
        if (socketInode == inode) {
            found = true;
            break;
        }
    }
    // Stays at -1 when the quick probes succeed, which keeps the stored layout from being replaced
    // by an empty one.
    FdLayout layout;
    if (!found) {
        // closedir closes the descriptor given to fdopendir, and the folder is still needed for
        // reading the links below.
        const int walk = dup(folder);
        DIR* fds = walk >= 0 ? fdopendir(walk) : nullptr;
        std::vector<int> numbers;
        if (fds) {
            while (dirent* fd = readdir(fds))
                if (fd->d_name[0] != '.')
                    numbers.push_back(std::atoi(fd->d_name));
            closedir(fds);
        } else if (walk >= 0) {
            close(walk);
        }
        // The hole count needs ascending order, which readdir does not promise.
        std::sort(numbers.begin(), numbers.end());
        int next = 0;
        for (int number : numbers) {
            // Descriptors 0, 1, 4 and 7 give the holes 2, 3, 5 and 6, with 7 as the highest.
            for (; next < number && layout.holes.size() < kMaxHoles; ++next)
                layout.holes.push_back(next);
            next = number + 1;
        }
        layout.highest = numbers.empty() ? -1 : numbers.back();
        // Newest first, up to the one wanted.
        for (auto number = numbers.rbegin(); number != numbers.rend() && !found; ++number) {
            const uint32_t socketInode = SocketOf(folder, *number);
            if (socketInode)
                sockets.push_back(socketInode);
            // Needs a non-zero inode, as Query ensures: with 0, a descriptor that is no socket
            // would match.
            found = socketInode == inode;
        }
    }
    close(folder);
    std::lock_guard<std::mutex> lock(m_lock);
    // Emptied as a whole before it would outgrow the limit; the entries come back through later
    // scans.
    if (m_owners.size() + sockets.size() > kMaxCached)
        m_owners.clear();
    // A socket shared by several processes is credited to the one scanned last.
    for (uint32_t socketInode : sockets)
        m_owners[socketInode] = pid;
    if (!candidates.empty() || layout.highest >= 0) {
        if (m_layouts.size() > kMaxLayouts)
            m_layouts.clear();
        if (layout.highest >= 0)
            m_layouts[pid] = std::move(layout);
    }
    return found;
}

// Goes from cheap to costly and stops at the first process found to hold the inode. Each success
// goes through Remember, so a busy program stays near the front.
uint32_t COwnerFinder::Find(const SocketKey& key) {
    uint32_t inode = 0, uid = 0;
    if (!Query(key, inode, uid))
        return 0;
    uint32_t pid = 0;
    if (CachedOwner(inode, pid)) {
        Remember(pid);
        return pid;
    }
    std::deque<uint32_t> recent;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Worked on as a copy, because Scan and Remember take the same lock, which is not
        // recursive.
        recent = m_recent;
    }
    std::vector<uint32_t> tried;
    for (uint32_t candidate : recent) {
        uint32_t owner = 0;
        if (ProcessUid(candidate, owner) && owner == uid && Scan(candidate, inode)) {
            Remember(candidate);
            return candidate;
        }
        tried.push_back(candidate);
    }
    // A socket is created with its process's file-system uid; a process that changed it since is found
    // in the last pass.
    const std::vector<uint32_t> all = AllProcesses();
    std::vector<uint32_t> others;
    for (uint32_t candidate : all) {
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end())
            continue;
        uint32_t owner = 0;
        if (!ProcessUid(candidate, owner))
            continue;
        if (owner != uid) {
            // Put off rather than dropped: a uid mismatch makes the process unlikely, not
            // impossible.
            others.push_back(candidate);
            continue;
        }
        if (Scan(candidate, inode)) {
            Remember(candidate);
            return candidate;
        }
    }
    for (uint32_t candidate : others) {
        if (Scan(candidate, inode)) {
            Remember(candidate);
            return candidate;
        }
    }
    return 0;
}

}  // namespace Nf
