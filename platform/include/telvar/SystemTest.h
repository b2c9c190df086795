// What tests and benchmarks set their scenario up with where Windows has no form for it: a mount namespace
// of their own, a forked child (as another account), the descriptor limit, FIFOs, the heap's free memory.
// Paths are native. Failures answer FALSE with the last error set, as the Win32 calls do.
#pragma once

#include "win/base.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Platform::Test {

// Mounts. EnterPrivateMountNamespace gives the calling thread (and the threads and processes it starts
// later) a mount namespace of its own whose mounts do not reach the machine's; the mounts below then
// stay in it. Needs root.
BOOL EnterPrivateMountNamespace();
// A tmpfs on `folder`, with mount options such as "size=64k" or "mode=0755" (may be empty).
BOOL MountTmpfsVolume(const std::string& folder, const std::string& options = {});
// The file system of type `type` on a block device (a loop device) on `folder`.
BOOL MountDeviceVolume(const std::string& device, const std::string& folder, const std::string& type);
// `source` seen in place of `target` (a file or a folder).
BOOL BindMountOnto(const std::string& source, const std::string& target);
// Unmounts `folder`; `detach` lets it go at once even while it is busy.
BOOL DismountVolume(const std::string& folder, BOOL detach);

// A FIFO (a named pipe in the file system) at `path`, mode 0600.
BOOL CreateFifoFile(const std::string& path);
// A file's mode bits (07777) and owning user and group, without following a link.
BOOL GetFileModeAndOwner(const std::string& path, DWORD* mode, DWORD* userId, DWORD* groupId);

// The id of the group `name`; ERROR_NONE_MAPPED when there is none.
BOOL LookupGroupId(const std::string& name, DWORD* groupId);
// Whether a group has the id.
BOOL GroupIdExists(DWORD groupId);

// The process's descriptor limit (the soft one) and how many descriptors are open now.
BOOL GetDescriptorLimit(DWORD* limit);
BOOL SetDescriptorLimit(DWORD limit);
DWORD CountOpenDescriptors();

// Holds descriptors (of /dev/null) so that the process runs out of them; gives back the rest when it goes.
class CDescriptorHog {
public:
    CDescriptorHog() = default;
    ~CDescriptorHog();
    CDescriptorHog(const CDescriptorHog&) = delete;
    CDescriptorHog& operator=(const CDescriptorHog&) = delete;
    // Takes descriptors until none is left: TRUE when it stopped at the limit.
    BOOL TakeEvery();
    // Gives back up to `count` of those held.
    void GiveBack(size_t count);
    size_t Held() const { return m_held.size(); }

private:
    std::vector<int> m_held;
};

// Hands the heap's free memory back to the system, so that the resident size shows what is still held.
void CompactHeap();
// Keeps blocks of 1 MB and more on pages of their own, each given back to the system when it is freed.
// Without it glibc raises that bound after the first such block is freed and puts the next ones on the
// heap, where a small block allocated above them keeps them resident through CompactHeap.
void KeepLargeBlocksMapped();

// An account a child switches to: user, primary group and supplementary groups.
struct Account {
    DWORD userId = 0;
    DWORD groupId = 0;
    std::vector<DWORD> groups;
};

// A fork of the calling process that runs `body` and ends with its result; killed and reaped when the
// object goes. The child is a fork of a possibly threaded process: the body keeps to system calls, the
// platform's socket and file calls and plain memory. A child that is to run as `account` switches
// before the body and ends with 99 when the switch is refused (needs root).
class CForkedChild {
public:
    using Body = std::function<int(CForkedChild& self)>;
    explicit CForkedChild(const Body& body, const Account* account = nullptr);
    ~CForkedChild();
    CForkedChild(const CForkedChild&) = delete;
    CForkedChild& operator=(const CForkedChild&) = delete;

    // 0 when the fork failed. The child's one thread has the same id.
    DWORD ProcessId() const { return m_pid; }

    // The parent's side. Go lets a child that waits in WaitForGo run on.
    void Go();
    // Reads what the child tells until `text` holds `size` bytes or the child has ended: TRUE then;
    // FALSE with WAIT_TIMEOUT when `timeoutMs` ran out first (0 only takes what has come).
    BOOL ReadTold(std::string* text, size_t size, DWORD timeoutMs);
    // Waits up to `timeoutMs` for the child to end by itself: TRUE with its exit code; FALSE with
    // WAIT_TIMEOUT while it runs, ERROR_PROCESS_ABORTED when a signal ended it.
    BOOL Wait(DWORD timeoutMs, DWORD* exitCode);
    // Whether it still runs.
    BOOL IsRunning();
    // Kills it: TRUE when this ended it; FALSE when it had ended already (its exit code then, when it
    // ended by itself, and ERROR_PROCESS_ABORTED when a signal ended it).
    BOOL Terminate(DWORD* exitCode = nullptr);

    // The child's side.
    void WaitForGo();
    void Tell(const std::string& text);
    [[noreturn]] static void SleepUntilKilled();

private:
    BOOL Reaped(int status);

    DWORD m_pid = 0;
    bool m_ended = false;
    int m_status = 0;
    int m_go[2] = {-1, -1};
    int m_told[2] = {-1, -1};
};

}  // namespace Platform::Test
