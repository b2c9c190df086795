// Finds the process that owns a TCP socket from a packet's addresses, in a few kernel queries: the socket's
// inode and owner from the socket diagnostics (NETLINK_SOCK_DIAG, looked up by its four addresses), then
// the process from a cache of socket inodes. Only a miss scans descriptors: the recent owners first, then
// the processes of the socket's owner, then the rest; every socket a scan passes is remembered.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Nf {

// A TCP socket by its addresses, as a packet shows them from the local side.
struct SocketKey {
    bool v6 = false;
    uint8_t local[16] = {};
    uint16_t localPort = 0;  // host order
    uint8_t remote[16] = {};
    uint16_t remotePort = 0;  // host order
};

class COwnerFinder {
public:
    // The owning process of the connecting socket, or of the listener that an inbound SYN reaches; 0 when
    // none is found (gone, or held by no process of this system).
    uint32_t Find(const SocketKey& key);
    // Whether the kernel still has the socket of those addresses (or a listener for them).
    static bool Exists(const SocketKey& key);

private:
    static bool Query(const SocketKey& key, uint32_t& inode, uint32_t& uid);
    // Looks through the process's descriptors for `inode`, remembering the sockets passed; true when met.
    bool Scan(uint32_t pid, uint32_t inode);
    bool CachedOwner(uint32_t inode, uint32_t& pid);
    void Remember(uint32_t pid);

    // Where a process's descriptors were at its last full walk.
    struct FdLayout {
        int highest = -1;
        std::vector<int> holes;  // free numbers below the highest, lowest first
    };
    std::mutex m_lock;                                 // guards the caches and the recent owners
    std::unordered_map<uint32_t, uint32_t> m_owners;   // socket inode -> process
    std::deque<uint32_t> m_recent;                     // the latest owners found, newest first
    std::unordered_map<uint32_t, FdLayout> m_layouts;  // by process
};

}  // namespace Nf
