// Process tokens and privileges: root holds every privilege, other users none.
#include <windows.h>

#include <cwctype>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <vector>

#include "process/process.h"
#include "process/token.h"

namespace Platform {
namespace {

// The privilege names and the locally unique ids Windows gives them.
struct CPrivilegeName {
    const wchar_t* name;
    DWORD luid;
};
// This table is the one source for name lookup, for IsKnownLuid and for what NewState gives root.
// A new entry is therefore known to all three at once, and root holds it, disabled, from the
// start.
const CPrivilegeName kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},
    {L"SeAssignPrimaryTokenPrivilege", 3},
    {L"SeLockMemoryPrivilege", 4},
    {L"SeIncreaseQuotaPrivilege", 5},
    {L"SeMachineAccountPrivilege", 6},
    {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8},
    {L"SeTakeOwnershipPrivilege", 9},
    {L"SeLoadDriverPrivilege", 10},
    {L"SeSystemProfilePrivilege", 11},
    {L"SeSystemtimePrivilege", 12},
    {L"SeProfileSingleProcessPrivilege", 13},
    {L"SeIncreaseBasePriorityPrivilege", 14},
    {L"SeCreatePagefilePrivilege", 15},
    {L"SeCreatePermanentPrivilege", 16},
    {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},
    {L"SeShutdownPrivilege", 19},
    {L"SeDebugPrivilege", 20},
    {L"SeAuditPrivilege", 21},
    {L"SeSystemEnvironmentPrivilege", 22},
    {L"SeChangeNotifyPrivilege", 23},
    {L"SeRemoteShutdownPrivilege", 24},
    {L"SeUndockPrivilege", 25},
    {L"SeSyncAgentPrivilege", 26},
    {L"SeEnableDelegationPrivilege", 27},
    {L"SeManageVolumePrivilege", 28},
    {L"SeImpersonatePrivilege", 29},
    {L"SeCreateGlobalPrivilege", 30},
};

// The attribute maps are keyed by the low half alone, so the high half is tested here first.
// Without that test an id of high 1, low 20 would pass for SeDebugPrivilege.
bool IsKnownLuid(const LUID& luid) {
    if (luid.HighPart != 0)
        return false;
    for (const auto& p : kPrivileges)
        if (p.luid == luid.LowPart)
            return true;
    return false;
}

// Enabled privileges of one token; the current process's token is one object for all its handles.
struct CPrivilegeState {
    // The effective user this state was made for. OwnState compares it with the current one to
    // notice a change of user.
    uid_t uid = 0;
    // Guards attributes. Tokens can share one state, so readers and writers take this lock, not
    // one of their own.
    std::mutex lock;
    // A missing key means the privilege is not held; a key with value 0 means held but disabled.
    // After NewState has filled the map, adjustments change values and neither add nor remove
    // keys.
    std::map<DWORD, DWORD> attributes;  // luid -> SE_PRIVILEGE_* of the held privileges
};

// User, process and granted access are fixed when the token is opened. What can change lives in
// the shared state, so handles opened on the current process see each other's adjustments.
class CTokenObject : public KernelObject {
public:
    CTokenObject(uid_t uid, DWORD pid, DWORD access, std::shared_ptr<CPrivilegeState> state)
        : m_uid(uid), m_pid(pid), m_access(access), m_state(std::move(state)) {}
    uid_t Uid() const { return m_uid; }
    DWORD Pid() const { return m_pid; }
    DWORD Access() const { return m_access; }
    CPrivilegeState& State() { return *m_state; }
    bool HoldsPrivileges() const { return m_uid == 0; }

private:
    uid_t m_uid;
    DWORD m_pid;  // the process the token was opened on; its identity is read from /proc when needed
    DWORD m_access;
    std::shared_ptr<CPrivilegeState> m_state;
};

// Root starts with each privilege of the table held but disabled, except luid 23, which starts
// enabled. Other users get an empty map, so nothing can be enabled for them later.
std::shared_ptr<CPrivilegeState> NewState(uid_t uid) {
    auto state = std::make_shared<CPrivilegeState>();
    state->uid = uid;
    if (uid == 0) {
        for (const auto& p : kPrivileges)
            state->attributes[p.luid] = 0;
        state->attributes[23] = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;  // change notify
    }
    return state;
}

// The static lock guards only the pointer; the contents have their own lock inside the state. When
// the user has changed, a new state replaces the old one here, while tokens opened earlier keep
// the old one alive through their shared pointer.
std::shared_ptr<CPrivilegeState> OwnState() {
    static std::mutex lock;
    static std::shared_ptr<CPrivilegeState> state;
    std::lock_guard<std::mutex> guard(lock);
    // Made again when the process has changed its user (a forked child that dropped root).
    if (!state || state->uid != geteuid())
        state = NewState(geteuid());
    return state;
}

std::shared_ptr<CTokenObject> LookupToken(HANDLE handle, DWORD needed) {
    auto token = LookupHandleAs<CTokenObject>(handle);
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Each needed bit must have been granted at opening. A token opened with TOKEN_QUERY alone
    // fails here when AdjustTokenPrivileges asks for TOKEN_ADJUST_PRIVILEGES. A needed value of 0
    // passes for any token.
    if ((token->Access() & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return token;
}

bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b))
            return false;
    // The loop stops at the end of the shorter string, so equality needs both to have ended:
    // "SeDebug" against "SeDebugPrivilege" compares the terminator with 'P' and fails.
    return *a == *b;
}

// Bytes of a TOKEN_PRIVILEGES holding `count` entries.
DWORD PrivilegesSize(size_t count) {
    // The Windows structure declares one entry, so a count of 0 still reserves room for one. With
    // its 4-byte count and 12-byte entries, 0 or 1 entries take 16 bytes and 3 take 40.
    return static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                              std::max<size_t>(count, 1) * sizeof(LUID_AND_ATTRIBUTES));
}

}  // namespace

// Asks for no access right on the token and sets no error of its own, unlike TokenIdentity.
bool TokenProcessId(HANDLE token, DWORD& pid) {
    auto object = LookupHandleAs<CTokenObject>(token);
    if (!object)
        return false;
    pid = object->Pid();
    return true;
}

bool TokenIdentity(HANDLE token, DWORD access, CUserIdentity& identity) {
    auto object = LookupToken(token, access);
    if (!object)
        return false;
    // Cleared first, because groups are appended below and a reused structure would keep those of
    // an earlier call.
    identity = CUserIdentity();
    identity.pid = object->Pid();
    // If the process is gone the stream does not open, the loop reads nothing, both flags stay
    // false and the call ends in ERROR_ACCESS_DENIED.
    std::ifstream in("/proc/" + std::to_string(identity.pid) + "/status");
    bool haveUid = false, haveGid = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line.substr(line.find(':') == std::string::npos ? 0 : line.find(':') + 1));
        if (line.rfind("Uid:", 0) == 0) {
            unsigned long real = 0, effective = 0;
            // The line lists the real id first and the effective one second, and the effective one
            // counts: "Uid: 1000 0 0 0" gives uid 0. A line with fewer than two numbers leaves the
            // flag false.
            haveUid = static_cast<bool>(fields >> real >> effective);
            identity.uid = static_cast<uid_t>(effective);
        } else if (line.rfind("Gid:", 0) == 0) {
            unsigned long real = 0, effective = 0;
            haveGid = static_cast<bool>(fields >> real >> effective);
            identity.gid = static_cast<gid_t>(effective);
        } else if (line.rfind("Groups:", 0) == 0) {
            for (unsigned long g; fields >> g;)
                identity.groups.push_back(static_cast<gid_t>(g));
        }
    }
    // The user may have ended its process or changed it since the token was opened.
    if (!haveUid || !haveGid || identity.uid != object->Uid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Reads the state that tokens opened on this process share, so an adjustment made through such a
// token shows here at once. A privilege that is held but disabled gives false.
bool OwnPrivilegeEnabled(DWORD luid) {
    auto state = OwnState();
    std::lock_guard<std::mutex> guard(state->lock);
    auto held = state->attributes.find(luid);
    return held != state->attributes.end() && (held->second & SE_PRIVILEGE_ENABLED) != 0;
}

// Returns the user recorded when the token was opened and does not look at the process again, so
// it still answers after that process has ended.
bool TokenUserId(HANDLE token, uid_t& uid) {
    auto object = LookupHandleAs<CTokenObject>(token);
    if (!object)
        return false;
    uid = object->Uid();
    return true;
}

}  // namespace Platform

using namespace Platform;

BOOL WINAPI IsUserAnAdmin(void) {
    return ::geteuid() == 0;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    auto process = LookupProcess(ProcessHandle);
    if (!process)
        return FALSE;
    if (!TokenHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The right to query is judged by the access the process handle was opened with, before
    // anything about its user is looked up.
    if (!CanQuery(process->Access())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    uid_t uid = 0;
    if (process->IsSelf()) {
        uid = geteuid();
    } else if (!ProcessUid(process->Pid(), uid)) {
        SetLastError(ERROR_ACCESS_DENIED);  // the process has ended
        return FALSE;
    }
    // The request is stored as the token's granted access and tested on later calls by
    // LookupToken. MAXIMUM_ALLOWED names no concrete right, so it is widened to the full set here;
    // otherwise those tests would fail.
    if (DesiredAccess & MAXIMUM_ALLOWED)
        DesiredAccess |= TOKEN_ALL_ACCESS;
    // Only the current process gets the shared state. A token on another process gets a fresh one,
    // so adjusting it affects that token object alone and not OwnPrivilegeEnabled.
    auto state = process->IsSelf() ? OwnState() : NewState(uid);
    *TokenHandle = InsertHandle(std::make_shared<CTokenObject>(uid, process->Pid(), DesiredAccess, state));
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    if (lpSystemName && *lpSystemName) {
        SetLastError(ERROR_BAD_NETPATH);  // privileges of other machines are not known here
        return FALSE;
    }
    if (!lpName || !lpLuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const auto& p : kPrivileges) {
        // Case is ignored, so "sedebugprivilege" gives low part 20 and high part 0.
        if (EqualNoCase(p.name, lpName)) {
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// Works in two phases: it collects the changes against the present state, then reports the
// previous values and applies them. A failure for lack of buffer comes between the two, so it
// leaves the token as it was. The lock is held throughout.
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    auto token = LookupToken(TokenHandle, TOKEN_ADJUST_PRIVILEGES);
    if (!token)
        return FALSE;
    if (!DisableAllPrivileges && !NewState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CPrivilegeState& state = token->State();
    std::lock_guard<std::mutex> lock(state.lock);

    // The changes this call would make, as (luid, new attributes).
    std::vector<std::pair<DWORD, DWORD>> changes;
    bool notAll = false;
    if (DisableAllPrivileges) {
        for (auto& [luid, attributes] : state.attributes)
            if (attributes & SE_PRIVILEGE_ENABLED)
                changes.emplace_back(luid, attributes & ~SE_PRIVILEGE_ENABLED);
    } else {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID& luid = NewState->Privileges[i].Luid;
            // An id that is unknown and one that is known but not held are treated alike: the
            // entry is skipped, the rest are still processed, and the last error becomes
            // ERROR_NOT_ALL_ASSIGNED.
            auto held = IsKnownLuid(luid) ? state.attributes.find(luid.LowPart) : state.attributes.end();
            if (held == state.attributes.end()) {
                notAll = true;
                continue;
            }
            bool enable = (NewState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
            // Only the enabled bit is touched. Disabling luid 23 turns 3 (enabled, enabled by
            // default) into 1, so the default mark survives.
            DWORD next =
                enable ? (held->second | SE_PRIVILEGE_ENABLED) : (held->second & ~SE_PRIVILEGE_ENABLED);
            // A request that changes nothing is not recorded, so PreviousState lists just the
            // privileges whose attributes differ.
            if (next != held->second)
                changes.emplace_back(luid.LowPart, next);
        }
    }
    if (PreviousState) {
        // The size depends on the number of changes, not on the number of requested entries.
        // ReturnLength is filled before the size test so that the caller can retry with a larger
        // buffer.
        DWORD needed = PrivilegesSize(changes.size());
        if (ReturnLength)
            *ReturnLength = needed;
        if (BufferLength < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        PreviousState->PrivilegeCount = static_cast<DWORD>(changes.size());
        for (size_t i = 0; i < changes.size(); ++i) {
            PreviousState->Privileges[i].Luid = LUID{changes[i].first, 0};
            // The map still holds the old attributes here, because the changes are applied after
            // this loop. Applying them earlier would report the new values as the previous ones.
            PreviousState->Privileges[i].Attributes = state.attributes[changes[i].first];
        }
    }
    for (const auto& [luid, attributes] : changes)
        state.attributes[luid] = attributes;
    // Success with a not-held privilege is still TRUE; callers read the last error to tell.
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = LookupToken(TokenHandle, TOKEN_QUERY);
    if (!token)
        return FALSE;
    // The length pointer is required, since both classes below write the needed size before
    // testing the buffer. A call with a null buffer thus fails with ERROR_INSUFFICIENT_BUFFER but
    // tells the size.
    if (!ReturnLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (TokenInformationClass == TokenElevation) {
        *ReturnLength = sizeof(TOKEN_ELEVATION);
        if (!TokenInformation || TokenInformationLength < sizeof(TOKEN_ELEVATION)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        static_cast<TOKEN_ELEVATION*>(TokenInformation)->TokenIsElevated = token->Uid() == 0;
        return TRUE;
    }
    if (TokenInformationClass == TokenPrivileges) {
        CPrivilegeState& state = token->State();
        // Held from sizing to copying, so the count and the entries written describe the same
        // moment.
        std::lock_guard<std::mutex> lock(state.lock);
        *ReturnLength = PrivilegesSize(state.attributes.size());
        if (!TokenInformation || TokenInformationLength < *ReturnLength) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto* out = static_cast<TOKEN_PRIVILEGES*>(TokenInformation);
        out->PrivilegeCount = static_cast<DWORD>(state.attributes.size());
        DWORD i = 0;
        // The map yields the entries in ascending luid order. Root gets 29 of them, luids 2 to 30;
        // other users get a count of 0.
        for (const auto& [luid, attributes] : state.attributes)
            out->Privileges[i++] = {LUID{luid, 0}, attributes};
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
