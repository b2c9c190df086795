// Volumes as devices: the setup API's volume interfaces over the drive map, and the watch that reports
// volumes arriving and going.
#include <windows.h>

#include <dbt.h>
#include <fcntl.h>
#include <poll.h>
#include <setupapi.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <telvar/DeviceWatch.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "base/text.h"
#include "telvar/Drives.h"

namespace {

// The same value appears as lower-case text at the end of the path InterfacePath builds. Change
// the two together, or the class a caller asks for and the path it receives would disagree.
const GUID kVolumeClass = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// "\\?\Volume{g}\" -> "\\?\STORAGE#Volume#{g}#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}".
std::wstring InterfacePath(const std::wstring& volumeName) {
    // The braces stay part of the GUID text. A name lacking either brace yields "{}" and still
    // forms a complete path. DriveOfRoot in drives.cpp turns this form back into a volume name, so
    // prefix and braces must match what it parses.
    size_t open = volumeName.find(L'{'), close = volumeName.find(L'}');
    std::wstring guid = open != std::wstring::npos && close != std::wstring::npos
                            ? volumeName.substr(open, close - open + 1)
                            : std::wstring(L"{}");
    return L"\\\\?\\STORAGE#Volume#" + guid + L"#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
}

// What an HDEVINFO points to here: a snapshot of the paths taken when the set was created, so
// later mounts leave its indexes alone. The caller owns it until SetupDiDestroyDeviceInfoList.
struct DeviceSet {
    std::vector<std::wstring> paths;
};

// Sizes are counted from the offset of DevicePath, because sizeof would also include its
// one-character array and tail padding.
constexpr DWORD kDetailHeader = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

}  // namespace

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR, HWND, DWORD Flags) {
    if (!(Flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceSet;
    // Asking for another class is not an error: the set stays empty and the first enumeration call
    // ends with ERROR_NO_MORE_ITEMS.
    if ((Flags & DIGCF_ALLCLASSES) || (ClassGuid && SameGuid(*ClassGuid, kVolumeClass)))
        for (const auto& drive : Platform::CurrentDriveMap()->drives)
            set->paths.push_back(InterfacePath(drive.volumeName));
    return set;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID*,
                                        DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    auto* set = static_cast<DeviceSet*>(DeviceInfoSet);
    // SetupDiGetClassDevsW returns INVALID_HANDLE_VALUE on failure, so it has to be turned away
    // before the set is dereferenced.
    if (!set || set == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Callers count up from 0 until this error: with two volumes, 0 and 1 succeed and 2 ends the
    // walk.
    if (MemberIndex >= set->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    DeviceInterfaceData->InterfaceClassGuid = kVolumeClass;
    DeviceInterfaceData->Flags = 1;  // SPINT_ACTIVE
    // Carries the index to SetupDiGetDeviceInterfaceDetailW, which finds the path by it. The
    // structure is therefore meaningful only with the set that filled it.
    DeviceInterfaceData->Reserved = MemberIndex;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA) {
    auto* set = static_cast<DeviceSet*>(DeviceInfoSet);
    if (!set || set == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->Reserved >= set->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring& path = set->paths[DeviceInterfaceData->Reserved];
    // In bytes, terminator included. It is handed out before the buffer is checked, so a first
    // call with no buffer fails with ERROR_INSUFFICIENT_BUFFER but still learns the size.
    DWORD needed = kDetailHeader + static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
    if (RequiredSize)
        *RequiredSize = needed;
    if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize is the size of the fixed structure, not of the caller's buffer. It can be read only
    // now that the buffer is known to exist.
    if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::wmemcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    if (!DeviceInfoSet || DeviceInfoSet == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The cast restores the type that was allocated, so that the path strings are destroyed too.
    delete static_cast<DeviceSet*>(DeviceInfoSet);
    return TRUE;
}

namespace Telvar {

// Once the thread runs, it alone touches `present`, which is why there is no lock.
struct DeviceWatch::State {
    Callback callback;
    int stop = -1;
    int mounts = -1;
    std::thread thread;
    std::map<std::wstring, std::wstring> present;  // volume name -> interface path

    static std::map<std::wstring, std::wstring> Volumes() {
        std::map<std::wstring, std::wstring> volumes;
        for (const auto& drive : Platform::CurrentDriveMap()->drives)
            volumes[drive.volumeName] = InterfacePath(drive.volumeName);
        return volumes;
    }

    // Runs on the watch thread. The record dies when the callback returns, so a receiver must copy
    // what it wants to keep.
    void Report(DWORD eventType, const std::wstring& path) {
        // A record with room for the name in place, aligned as the structure is.
        std::vector<DWORD> storage((offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                    (path.size() + 1) * sizeof(WCHAR) + sizeof(DWORD) - 1) /
                                   sizeof(DWORD));
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        // The exact byte count, without the rounding of the storage: 30 bytes occupy 8 DWORDs, yet
        // 30 is reported.
        record->dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                               (path.size() + 1) * sizeof(WCHAR));
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_classguid = kVolumeClass;
        std::wmemcpy(record->dbcc_name, path.c_str(), path.size() + 1);
        callback(eventType, record);
    }

    void Drain() {
        char buffer[8192];
        ::lseek(mounts, 0, SEEK_SET);
        while (::read(mounts, buffer, sizeof buffer) > 0) {
        }
    }

    void Run() {
        for (;;) {
            pollfd fds[2] = {{stop, POLLIN, 0}, {mounts, POLLPRI, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Tested before the mount table, so that a stop request wins over a pending change.
            if (fds[0].revents)
                return;
            if (!(fds[1].revents & (POLLPRI | POLLERR)))
                continue;
            Drain();
            auto now = Volumes();
            // Volumes are compared by name, so one that merely moved to another mount point
            // between two looks is not reported. Removals go out before arrivals.
            for (const auto& [volume, path] : present)
                if (!now.count(volume))
                    Report(DBT_DEVICEREMOVECOMPLETE, path);
            for (const auto& [volume, path] : now)
                if (!present.count(volume))
                    Report(DBT_DEVICEARRIVAL, path);
            present = std::move(now);
        }
    }
};

DeviceWatch::DeviceWatch(Callback callback) : m_state(std::make_unique<State>()) {
    m_state->callback = std::move(callback);
    m_state->stop = ::eventfd(0, EFD_CLOEXEC);
    m_state->mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Drained before the first snapshot, so that a mount made in between is signalled to the
    // thread instead of being lost.
    if (m_state->mounts >= 0)
        m_state->Drain();
    m_state->present = State::Volumes();
    // Started last, when the state is complete. If either descriptor failed to open, there is no
    // thread and nothing is reported.
    if (m_state->stop >= 0 && m_state->mounts >= 0)
        m_state->thread = std::thread([state = m_state.get()] { state->Run(); });
}

DeviceWatch::~DeviceWatch() {
    if (m_state->thread.joinable()) {
        uint64_t one = 1;
        ssize_t w = ::write(m_state->stop, &one, sizeof one);
        (void)w;
        // The descriptors may be closed only after the thread has left poll. The join also waits
        // for a running callback, so a callback must not destroy its own watch.
        m_state->thread.join();
    }
    if (m_state->stop >= 0)
        ::close(m_state->stop);
    if (m_state->mounts >= 0)
        ::close(m_state->mounts);
}

}  // namespace Telvar
