/*
 * Turns volume arrivals into a queue of described devices that a client polls, carries out the
 * answer given for each, and applies the autorun mode to the registry. OnDeviceEvent finds the
 * volume's mount path and hands it to a thread, whose InspectDevice appends to m_queue;
 * GetDeviceListChanged moves the front entry to m_answered, where SetAutorunDeviceStatus looks it
 * up by id. Both containers share m_queueLock. Arrivals are not reported until SetServiceHandle
 * has been called and a later GetDeviceListChanged has registered for them.
 */
#include "wardhost/Autorun/DevNotifyWrapper.h"

#include <dbt.h>
#include <setupapi.h>

#include <cwchar>
#include <vector>

#include "qcl/Log.h"
#include "wardhost/Autorun/AutorunInf.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/settings/Settings.h"

namespace {

// {25DBCE51-6C8F-4A72-8A6D-B54C2B4FC835}: every device interface of the machine.
const GUID kAllInterfaces = {0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};
// {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}: volumes.
const GUID kVolumeInterfaces = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

constexpr size_t kMaxRoot = 260;
constexpr size_t kMaxDeviceName = 32;

struct PolicyValue {
    const wchar_t* key;
    const wchar_t* name;
    DWORD type;
    DWORD blocked;        // for DWORD values
    const wchar_t* text;  // for text values
};

// Save, Block and Restore all walk this table under HKEY_LOCAL_MACHINE. A REG_DWORD row uses
// blocked; a REG_SZ row must have text, since Block builds a string from it.
const PolicyValue kPolicy[] = {
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", L"NoDriveTypeAutoRun", REG_DWORD,
     0xFF, nullptr},
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", L"NoDriveAutoRun", REG_DWORD,
     0x3FFFFFFF, nullptr},
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\Files",
     L"*.*", REG_SZ, 0, L""},
    {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf", L"@", REG_SZ, 0,
     L"@SYS:DoesNotExist"},
};

const wchar_t kSavedKey[] = L"Software\\Telvar Fullguard\\Autorun";

std::wstring RootShortName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT)
        return L"HKCR";
    if (root == HKEY_CURRENT_USER)
        return L"HKCU";
    if (root == HKEY_LOCAL_MACHINE)
        return L"HKLM";
    if (root == HKEY_USERS)
        return L"HKU";
    if (root == HKEY_CURRENT_CONFIG)
        return L"HKCC";
    return L"";
}

// Puts the full path into the value's name, so that values from different keys sit side by side in
// the one saved key. A value name may hold backslashes; a key name may not.
std::wstring SavedName(const PolicyValue& value) {
    return RootShortName(HKEY_LOCAL_MACHINE) + L"\\" + value.key + L"\\" + value.name;
}

// Reads a DWORD or text value with its type and bytes.
bool ReadValue(HKEY key, const wchar_t* name, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD && type != REG_SZ)
        return false;
    data.resize(size);
    return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS &&
           (data.resize(size), true);
}

// Rounds down to whole mebibytes: 8589934592 bytes give 8192, and anything under 1048576 gives 0.
int32_t Mebibytes(uint64_t bytes) {
    return static_cast<int32_t>(bytes >> 20);
}

}  // namespace

int32_t DeviceIdFromSizes(uint64_t totalBytes, uint64_t freeBytes) {
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(totalBytes >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(freeBytes >> (8 * i));
    }
    // The register starts at 0, so two zero sizes give id 0. If only the last byte is set, to 1,
    // seven shifts bring that bit to the top and the eighth replaces it with 0x04C11DB7, the
    // result.
    uint32_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return static_cast<int32_t>(crc);
}

namespace AutorunPolicy {

void Save() {
    HKEY saved = nullptr;
    // An existing saved key means that Block may already have run; saving again would then record
    // the blocking values as the user's own.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSavedKey, 0, KEY_READ, &saved) == ERROR_SUCCESS) {
        RegCloseKey(saved);
        return;  // the first saved state stays
    }
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSavedKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &saved,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& value : kPolicy) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, value.key, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        DWORD type = 0;
        std::vector<BYTE> data;
        // Text values are kept too, so that a restore brings the user's own back.
        if (ReadValue(key, value.name, type, data))
            RegSetValueExW(saved, SavedName(value).c_str(), 0, type, data.data(),
                           static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    RegCloseKey(saved);
}

void Block() {
    for (const auto& value : kPolicy) {
        HKEY key = nullptr;
        // Keys are opened, not created, so a row whose key is missing is skipped.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, value.key, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            continue;
        if (value.type == REG_DWORD) {
            RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.blocked),
                           sizeof(DWORD));
        } else {
            std::wstring text(value.text);
            RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
    }
}

void Restore() {
    HKEY saved = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSavedKey, 0, KEY_READ, &saved) != ERROR_SUCCESS)
        return;
    for (const auto& value : kPolicy) {
        DWORD type = 0;
        std::vector<BYTE> data;
        // A value missing from the saved copy is deleted below, which brings back the state
        // without it.
        bool have = ReadValue(saved, SavedName(value).c_str(), type, data);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, value.key, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            continue;
        if (have)
            RegSetValueExW(key, value.name, 0, type, data.data(), static_cast<DWORD>(data.size()));
        else
            RegDeleteValueW(key, value.name);
        RegCloseKey(key);
    }
    RegCloseKey(saved);
    // With the saved key gone, the next Save records the state afresh instead of returning early.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSavedKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSavedKey);
}

}  // namespace AutorunPolicy

DevNotifyWrapper::DevNotifyWrapper(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> settings)
    : m_settings(std::move(settings)) {
    // Without a core there is no scanner; InspectDevice then reports each device as having no
    // Autorun.inf, and the clean-up rule deletes nothing.
    if (core)
        m_scanner = core->CreateScanner(0xFFFFFFFF, nullptr);
    SetAutorunMode(m_settings->GetIntOption(QarvinAV::OptionRemovableDevicePolicy));
    m_modeConnection =
        m_settings->GetIntSignal(QarvinAV::OptionRemovableDevicePolicy).connect([this](const int32_t& mode) {
            SetAutorunMode(mode);
        });
}

DevNotifyWrapper::~DevNotifyWrapper() {
    // The slot and the device threads both use this object, so the slot is disconnected and the
    // threads are waited for before any member goes.
    m_modeConnection.disconnect();
    WaitForDeviceThreads();
}

void DevNotifyWrapper::WaitForDeviceThreads() {
    std::unique_lock<std::mutex> lock(m_threadsLock);
    m_threadsDone.wait(lock, [this] { return m_threads == 0; });
}

void DevNotifyWrapper::SetServiceHandle(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_serviceHandle = handle;
}

void DevNotifyWrapper::RegisterNotification() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    // Runs on every poll, so it returns once registered. While the service handle is not set, or
    // after a failed registration, the next poll tries again.
    if (m_notification || !m_serviceHandle)
        return;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kAllInterfaces;
    // With DEVICE_NOTIFY_ALL_INTERFACE_CLASSES the class GUID does not narrow the events, so
    // OnDeviceEvent has to pick out the volumes itself.
    m_notification = RegisterDeviceNotificationW(
        m_serviceHandle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
}

bool DevNotifyWrapper::OnDeviceEvent(DWORD control, DWORD eventType, LPVOID eventData) {
    if (control != SERVICE_CONTROL_DEVICEEVENT || eventType != DBT_DEVICEARRIVAL || !eventData)
        return false;
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(eventData);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return false;
    // Both ask modes are handled alike here; in any other mode an arrival is not inspected.
    int32_t mode = GetAutorunMode();
    if (mode != AutorunModeAskAll && mode != AutorunModeAskSuspicious)
        return false;
    std::wstring name = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(eventData)->dbcc_name;

    HDEVINFO set =
        SetupDiGetClassDevsW(&kVolumeInterfaces, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        QCL_LOG_ERROR(QCL::Log::Get("main"), "Device notify error. Cannot get handle to device information");
        return false;
    }
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof(item);
    // Looks for the arrived name among the volumes present now; a device that is not a volume
    // matches nothing and starts no thread.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kVolumeInterfaces, index, &item);
         ++index) {
        // This first call only reports the size needed, in bytes, for the structure with its path.
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            break;
        std::vector<BYTE> buffer(required, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, required, nullptr, nullptr))
            break;
        if (lstrcmpiW(detail->DevicePath, name.c_str()) != 0)
            continue;
        WCHAR volume[1024] = {};
        WCHAR paths[32] = {};
        DWORD length = 0;
        // The mount point lookup needs a trailing backslash. A volume with no mount path leaves
        // paths empty and is not inspected; of several paths the first is taken, since the
        // conversion stops at its null.
        std::wstring mountPoint = name + L"\\";
        if (GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), volume, 1024) &&
            GetVolumePathNamesForVolumeNameW(volume, paths, 32, &length) && paths[0])
            StartDeviceThread(paths);
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return false;
}

void DevNotifyWrapper::StartDeviceThread(const std::wstring& root) {
    struct Start {
        DevNotifyWrapper* self;
        std::wstring root;
    };
    {
        // Counted before the thread exists, so that a wait in between cannot see 0 and let the
        // object be destroyed.
        std::lock_guard<std::mutex> lock(m_threadsLock);
        ++m_threads;
    }
    auto* start = new Start{this, root.substr(0, kMaxRoot)};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            // The thread owns the start block from here; when CreateThread fails, the code below
            // frees it and takes the count back.
            std::unique_ptr<Start> start(static_cast<Start*>(parameter));
            DevNotifyWrapper* self = start->self;
            try {
                self->InspectDevice(start->root);
            } catch (...) {
                // A device that cannot be inspected is not queued.
            }
            // Notifying under the lock keeps WaitForDeviceThreads, and so the destructor, from
            // going on before notify_all is done with the condition variable.
            std::lock_guard<std::mutex> lock(self->m_threadsLock);
            --self->m_threads;
            self->m_threadsDone.notify_all();
            return 0;
        },
        start, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    delete start;
    std::lock_guard<std::mutex> lock(m_threadsLock);
    --m_threads;
    m_threadsDone.notify_all();
}

void DevNotifyWrapper::InspectDevice(const std::wstring& root) {
    QarvinAV::DevChangeInfo info;
    info.deviceName = root.substr(0, kMaxDeviceName);
    WCHAR label[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0))
        info.deviceLabel = label;
    ULARGE_INTEGER available{}, total{};
    if (GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr)) {
        info.size = Mebibytes(total.QuadPart);
        info.available = Mebibytes(available.QuadPart);
    }
    // The serial comes first because it does not change with the free space, as the id made from
    // sizes does.
    info.deviceId =
        serial ? static_cast<int32_t>(serial) : DeviceIdFromSizes(total.QuadPart, available.QuadPart);

    AvCore::Threat threat;
    int result = m_scanner ? CheckAutorunInf(root, *m_scanner, threat) : AutorunAbsent;
    // statusMode becomes 0 without an Autorun.inf, 2 when a command leads to an infected file and
    // 1 otherwise. alertStr carries the threat's name for 2 and the open target, if there is one,
    // for a clean result.
    switch (result) {
        case AutorunAbsent:
            info.statusMode = 0;
            break;
        case AutorunInfected:
            info.statusMode = 2;
            info.alertStr = threat.name;
            break;
        case AutorunClean: {
            info.statusMode = 1;
            std::wstring target;
            GetAutorunOpenTarget(root, target);
            info.alertStr = target;
            break;
        }
        default:
            info.statusMode = 1;
            break;
    }

    std::lock_guard<std::mutex> lock(m_queueLock);
    // A device still waiting keeps its first entry, so repeated arrivals do not ask twice. One
    // already handed out is not looked for here and is queued again.
    for (const auto& queued : m_queue)
        if (queued.deviceId == info.deviceId)
            return;
    m_queue.push_back(std::move(info));
}

void DevNotifyWrapper::GetDeviceListChanged(QarvinAV::DevChangeInfo& info) {
    RegisterNotification();
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty())
        return;
    info = m_queue.front();
    // Kept because the answer brings only the id, while the scan and the clean-up need the
    // device's name as their root.
    m_answered[info.deviceId] = info;
    m_queue.pop_front();
}

int64_t DevNotifyWrapper::SetAutorunDeviceStatus(int32_t deviceId, QarvinAV::DevChangeRule rule) {
    // The lock stays held while the scan is requested or the drive is cleaned, so a ScanRequested
    // slot must not call this method or GetDeviceListChanged: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_queueLock);
    auto it = m_answered.find(deviceId);
    if (it == m_answered.end())
        return 0;
    QarvinAV::DevChangeInfo device = it->second;
    m_answered.erase(it);
    if (rule == QarvinAV::DevChangeRule::DevRuleScan) {
        boost::optional<int64_t> id = ScanRequested(device.deviceName);
        return id ? *id : 0;
    }
    if (rule == QarvinAV::DevChangeRule::DevRuleCleanAutorun && m_scanner) {
        AvCore::Threat threat;
        CleanAutorunInf(device.deviceName, *m_scanner, threat);
    }
    return 0;
}

void DevNotifyWrapper::SetAutorunMode(int32_t mode) {
    {
        std::lock_guard<std::mutex> lock(m_modeLock);
        m_mode = mode;
    }
    // Ignore blocks autorun too; it only leaves arrivals uninspected. Save has to precede Block,
    // or the blocking values would be the ones saved. A mode not listed is stored without touching
    // the registry.
    if (mode == AutorunModeIgnore || mode == AutorunModeAskAll || mode == AutorunModeAskSuspicious) {
        AutorunPolicy::Save();
        AutorunPolicy::Block();
    } else if (mode == AutorunModeRestore) {
        AutorunPolicy::Restore();
    }
}

int32_t DevNotifyWrapper::GetAutorunMode() {
    std::lock_guard<std::mutex> lock(m_modeLock);
    return m_mode;
}
